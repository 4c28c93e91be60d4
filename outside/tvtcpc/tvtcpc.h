// tvtcpc: a TCP client transport that keeps message boundaries. One send arrives as exactly one
// receive. Connections are addressed by integer handles; a call on a closed or unknown handle
// fails with that call's own failure result and never touches another connection's socket.
//
// Ordinals of the original library, kept as a table for callers that bind by number:
//   1 tvtcpc_startup   2 tvtcpc_socket      3 tvtcpc_connect   7 tvtcpc_receivetimeout
//   8 tvtcpc_send      9 tvtcpc_disconnect  10 tvtcpc_closesocket  11 tvtcpc_cleanup
//   13 tvtcpc_receiveex; tvtcpc_receive and tvtcpc_sendex complete the set.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Result of a receive whose message was longer than the caller's capacity: the message was
// drained and dropped; the connection stays usable.
#define TVTCPC_ERR_TOO_LONG (-2)
// Largest message the transport carries (longer frames from a peer break the connection).
#define TVTCPC_MAX_MESSAGE (8 * 1024 * 1024)

// Nesting start-up; nonzero on success. Each call is matched by one tvtcpc_cleanup.
int tvtcpc_startup(void);
// Matching call to tvtcpc_startup.
void tvtcpc_cleanup(void);
// A new unconnected handle; 0 on failure.
int tvtcpc_socket(void);
// Blocking connect with a time limit (see tvtcpc_setconnecttimeout); nonzero when connected.
// May be repeated on a handle after tvtcpc_disconnect.
int tvtcpc_connect(int handle, const char* host, unsigned short port);
// Sends one whole message atomically (safe from several threads); the length on success,
// <= 0 on failure. With a send time limit set on the handle (tvtcpc_setsendtimeout), a send
// the peer does not take within it fails and breaks the connection.
int tvtcpc_send(int handle, const void* data, int length);
// As tvtcpc_send; on failure stores the system error code through err when err is not null.
int tvtcpc_sendex(int handle, const void* data, int length, int* err);
// Waits without a time limit for one message: its length (> 0); <= 0 when broken or
// disconnected; TVTCPC_ERR_TOO_LONG when it did not fit.
int tvtcpc_receive(int handle, void* buffer, int capacity);
// Waits up to seconds for one message: its length (> 0), 0 when none came (the connection
// stays usable), < 0 when broken; TVTCPC_ERR_TOO_LONG when it did not fit.
int tvtcpc_receivetimeout(int handle, void* buffer, int capacity, int seconds);
// As tvtcpc_receivetimeout with the wait in milliseconds; reserved is ignored (always 0).
// Waits of more than 1000 ms follow the process clock (tests move a manual clock); shorter
// waits are real time.
int tvtcpc_receiveex(int handle, void* buffer, int capacity, int reserved, int milliseconds);
// Closes the connection and keeps the handle; callable from any thread. A receive or send
// blocked on the handle returns a failure at once.
void tvtcpc_disconnect(int handle);
// Frees the handle and sets *handle to 0. The socket is closed once no call uses it any more.
void tvtcpc_closesocket(int* handle);

// Extensions for this project's own code (not part of the original call set).
// Time limit of tvtcpc_connect in milliseconds (default 5000); follows the process clock.
void tvtcpc_setconnecttimeout(unsigned int milliseconds);
// Time limit of every later send on the handle in milliseconds, 0 = none (the default). It
// runs on the process clock from the call, waiting for other senders included. A send that
// runs out of it fails with ETIMEDOUT and disconnects the handle (part of the message may
// have gone out, so the stream is no longer usable). Kept across reconnects of the handle.
// Nonzero when the handle exists.
int tvtcpc_setsendtimeout(int handle, unsigned int milliseconds);
// Wraps an already connected socket (a server's accepted connection) as a handle; the
// transport owns the descriptor from then on. 0 on failure.
int tvtcpc_adopt(int fd);

#ifdef __cplusplus
}
#endif
