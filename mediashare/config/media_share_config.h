// The media-sharing library's tuning values: the integer keys of section [TVStream] of
// "Tolvar.ini" beside the library, read once at load into module-wide values.
#pragma once
#include <string>

namespace qv::mediashare {

// Bytes of the media packet heads in front of the coded data.
constexpr int kMediaAudioHeaderSize = 11;
constexpr int kMediaVideoHeaderSize = 8;

struct MediaShareConfig {
  int CapFrameNum = 15;
  int SendBufMaxSize = 20;
  int SendBufMinSize = 2;
  int CapModMin = 1;
  int VideoSampleSize = 0x800000;
  int AudioSampleSize = 20480;
  int SendPackSize = 4000;
  int BufOffset = 32;
  int DropCount = 5;
  int HeadSkip = 25;
  int TailSkip = 0;
  int VideoDelay = 1200;
  int VideoBitrate = 256000;
  int VideoKeyInter = 2;
  int VideoQuality = 85;
  int AudioQuality = 85;
  int AudioBufSize = 40;
  int AudioPlaySize = 4;
  int VideoBufSize = 25;
  int DecInternal = 66;
  int DecPushInternal = 1000;
  int VideoBufferCut = 50;
  int RecKeyInternal = 2000;
  int NetActiveTime = 20000;
};

// Reads every key of [TVStream] from the ini file at path (a missing file or key gives the
// default). Values that would break the library are clamped, each with a log line naming the key:
// BufOffset 6..4,096; SendPackSize 315..65,535; CapFrameNum, CapModMin and DecInternal at least 1;
// NetActiveTime at least 1,000; VideoSampleSize and AudioSampleSize at least BufOffset + their
// packet head + 1 and at most 0x800000.
MediaShareConfig ReadMediaShareConfig(const std::string& path);

// The module's values: the defaults until LoadMediaShareConfig reads "Tolvar.ini" from the folder.
const MediaShareConfig& ModuleConfig();
void LoadMediaShareConfig(const std::string& folder);

}  // namespace qv::mediashare
