// Page picture preparation: any picture the picture loader reads, drawn over white and written
// as a baseline JPEG of quality 75.
#pragma once

// False when a path is missing, the source cannot be read or loaded, or the JPEG cannot be
// written (a library failure is logged as "JPEG Fatal Error: <text>").
bool ConvertPictureToJpeg(const char* source, const char* destination);
