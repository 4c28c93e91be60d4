// The codec wrappers' own result codes; every other failure passes the codec object's or the
// component layer's code through.
#pragma once
#include "platform/com/hresult.h"

constexpr HRESULT WM_E_NOT_ACCEPTING = MakeHresult(0xC0046051u);        // input status without accept-data
constexpr HRESULT WM_E_AUDIO_OUTPUT_FORMAT = MakeHresult(0xC0046060u);  // not a WAVEFORMATEX of 18 bytes or more
constexpr HRESULT WM_E_AUDIO_NO_OUTPUT = MakeHresult(0xC0046061u);      // audio decoder offers no output type
constexpr HRESULT WM_E_AUDIO_CODEC = MakeHresult(0xC0046062u);          // codec or tag neither 1 nor 2
constexpr HRESULT WM_E_AUDIO_VBRENABLED = MakeHresult(0xC0046063u);
constexpr HRESULT WM_E_AUDIO_PASSESUSED = MakeHresult(0xC0046064u);
constexpr HRESULT WM_E_AUDIO_RMAX = MakeHresult(0xC0046065u);
constexpr HRESULT WM_E_AUDIO_BMAX = MakeHresult(0xC0046066u);
constexpr HRESULT WM_E_AUDIO_MUSICSPEECH = MakeHresult(0xC0046067u);
constexpr HRESULT WM_E_AUDIO_SET_OUTPUT = MakeHresult(0xC0046068u);     // SetOutputType answered S_FALSE
constexpr HRESULT WM_E_NO_PRIVATE_DATA = MakeHresult(0xC0046072u);      // no IWMCodecPrivateData
constexpr HRESULT WM_E_PARTIAL_OUTPUT = MakeHresult(0xC0046073u);
constexpr HRESULT WM_E_PRIVATE_SIZE = MakeHresult(0xC0046074u);
constexpr HRESULT WM_E_PRIVATE_DATA = MakeHresult(0xC0046075u);
constexpr HRESULT WM_E_VIDEO_VBRENABLED = MakeHresult(0xC0046076u);
constexpr HRESULT WM_E_VIDEO_VBRQUALITY = MakeHresult(0xC0046077u);
constexpr HRESULT WM_E_VIDEO_PASSESUSED = MakeHresult(0xC0046078u);
constexpr HRESULT WM_E_VIDEO_RAVG = MakeHresult(0xC0046079u);
constexpr HRESULT WM_E_VIDEO_VIDEOWINDOW = MakeHresult(0xC004607Au);
constexpr HRESULT WM_E_VIDEO_RMAX = MakeHresult(0xC004607Bu);
constexpr HRESULT WM_E_VIDEO_BMAX = MakeHresult(0xC004607Cu);
constexpr HRESULT WM_E_VIDEO_COMPLEXITY = MakeHresult(0xC004607Du);
constexpr HRESULT WM_E_VIDEO_KEYDIST = MakeHresult(0xC004607Eu);
constexpr HRESULT WM_E_VIDEO_CRISP = MakeHresult(0xC004607Fu);
constexpr HRESULT WM_E_VIDEO_INTERLACED = MakeHresult(0xC0046080u);
constexpr HRESULT WM_E_DECODER_COMPLEXITY = MakeHresult(0xC0046081u);  // not 0, 1 or 2
constexpr HRESULT WM_E_OUTPUT_SIZE_INFO = MakeHresult(0xC0046083u);    // GetOutputSizeInfo answered S_FALSE
constexpr HRESULT WM_E_VIDEO_OUTPUT_FORMAT = MakeHresult(0xC0046084u); // not FORMAT_VideoInfo of 88 bytes or more
constexpr HRESULT WM_E_COLOUR_CODE = MakeHresult(0xC0046085u);         // colour code unknown or not offered
