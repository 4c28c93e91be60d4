/* QvRecFile: a multi-stream recording file with a seek index, its writer and its paced reader.
 *
 * Ordinals of the exports (the host binds them in this order):
 *    1 Qv_CreateRecReader      6 Qv_RecPlay             11 Qv_CreateRecWriter
 *    2 Qv_GetRecPlayDuration   7 Qv_RecSeek             12 Qv_SetRecFileDesc
 *    3 Qv_GetRecFileDesc       8 Qv_RecPause            13 Qv_AddRecStreamType
 *    4 Qv_GetRecStreamCount    9 Qv_RecRestart          14 Qv_WriteRecData
 *    5 Qv_GetRecStreamType    10 Qv_DestroyRecReader    15 Qv_DestroyRecWriter
 *
 * Results are 1 for success and 0 for failure; every export answers 0 (or does nothing) for a
 * null writer or reader. Texts are 8-bit (GBK) zero-terminated strings in fixed fields. */
#ifndef QV_RECFILE_QVRECFILE_H
#define QV_RECFILE_QVRECFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file's description, as the host sets and reads it (332 bytes). */
typedef struct REC_FILE_DESC {
  uint32_t dwDescValue;     /* description value */
  char szDesc[4][64];       /* four description texts */
  uint32_t ConfID;          /* conference id */
  char ConfName[64];        /* conference name */
  uint32_t dwDescValue2;    /* second description value */
} REC_FILE_DESC;

/* One data stream: its id (any but 1, which is the file's index stream) and description
 * (66 bytes). */
typedef struct REC_STREAM_TYPE {
  uint16_t wStreamID;
  char szDesc[64];
} REC_STREAM_TYPE;

#ifdef __cplusplus
static_assert(sizeof(REC_FILE_DESC) == 332, "REC_FILE_DESC is 332 bytes");
static_assert(sizeof(REC_STREAM_TYPE) == 66, "REC_STREAM_TYPE is 66 bytes");
#else
_Static_assert(sizeof(REC_FILE_DESC) == 332, "REC_FILE_DESC is 332 bytes");
_Static_assert(sizeof(REC_STREAM_TYPE) == 66, "REC_STREAM_TYPE is 66 bytes");
#endif

/* Bit 0 of a record's flags: a key record (a point from which its stream can be decoded).
 * A stream's records before its first key record are not written. Other bits are the host's. */
#define REC_FLAG_KEY 1u

/* Largest payload of one record. */
#define REC_MAX_PAYLOAD 63994

typedef struct QvRecWriter QvRecWriter;
typedef struct QvRecReader QvRecReader;

/* Called on the reader's pacing thread for each record when its time has come, with the
 * payload lent for the call; and once with (user, 0, 0, NULL, 0, 0) when the end of the file has
 * been reached and every record was delivered. Inside the callback Qv_RecPause answers 1 and
 * stops delivery once the callback returns; Qv_RecSeek and Qv_RecRestart answer 0 there. A
 * callback must not destroy its reader. */
typedef void (*RecReadCallback)(void* user, uint16_t streamId, uint32_t flags, const void* payload,
                                int length, uint32_t timeMs);

/* Reader. Qv_CreateRecReader opens and checks the file; both threads run, delivery is paused
 * (NULL when the file cannot be opened or fails a check). */
QvRecReader* Qv_CreateRecReader(const char* path, RecReadCallback callback, void* user);
/* PlayDuration of the file: milliseconds from its first to its last record. */
int Qv_GetRecPlayDuration(QvRecReader* reader, int* ms);
int Qv_GetRecFileDesc(QvRecReader* reader, REC_FILE_DESC* desc);
/* Number of data streams. */
int Qv_GetRecStreamCount(QvRecReader* reader, short* count);
/* The n-th data stream (n from 1 to the count, in ascending stream-id order); 0 outside. */
int Qv_GetRecStreamType(QvRecReader* reader, uint16_t n, REC_STREAM_TYPE* type);
/* Starts or resumes delivery; after a pause the next record is delivered at once. */
int Qv_RecPlay(QvRecReader* reader);
/* Positions the file for play time ms (through the index; 0 is the first record); delivery
 * stays paused. 0 when no index entry covers that time (reading then waits for the next play). */
int Qv_RecSeek(QvRecReader* reader, int ms);
/* Stops delivery; returns once the pacing thread is idle (a record it waits for stays queued). */
int Qv_RecPause(QvRecReader* reader);
/* As Qv_RecSeek(reader, 0). */
int Qv_RecRestart(QvRecReader* reader);
void Qv_DestroyRecReader(QvRecReader* reader);

/* Writer. Qv_CreateRecWriter creates (or truncates) the file and starts the writer thread. */
QvRecWriter* Qv_CreateRecWriter(const char* path);
/* Writes the description into the file's header (also while recording). */
int Qv_SetRecFileDesc(QvRecWriter* writer, const REC_FILE_DESC* desc);
/* Declares a data stream; 0 once the first record is written, for an id already declared, and
 * beyond 51 data streams. */
int Qv_AddRecStreamType(QvRecWriter* writer, const REC_STREAM_TYPE* type);
/* Queues one record from any thread (waits for room when 100 are queued): the length when
 * queued, 0 for a length above REC_MAX_PAYLOAD or while the writer is being destroyed. */
int Qv_WriteRecData(QvRecWriter* writer, uint16_t streamId, uint32_t flags, const void* payload,
                    uint16_t length);
/* Writes every queued record, the last index entry and PlayDuration, closes the file and
 * frees the writer. */
void Qv_DestroyRecWriter(QvRecWriter* writer);

#ifdef __cplusplus
}
#endif

#endif
