// The downloader (DOWN): one worker thread for the whole program fetches
// small resources (feeds, thumbnails, cover pictures, skin pictures) into
// memory and keeps finished results as an in-memory cache with the HTTP
// validators of each, so that a repeated request is answered at once or
// revalidated cheaply. Results reach their callers on the UI thread.
//
// Each request becomes a task (DOWT), a child of the downloader named by its
// URL; the children are ordered by priority (highest first) and, once done,
// by use (most recently used last). A task's result is a DownloaderStream
// (DOWS): a memory stream over the bytes read from its source.
//
// Refresh modes: 0 always downloads anew ("Cache-Control: no-cache") and
// keeps nothing; 1 reuses a finished copy while its Expires time lies ahead,
// else revalidates it (a response with the same ETag or Last-Modified keeps
// the copy); 2 reuses any finished copy.
//
// The cache is memory only: no cache files exist. Should a disk cache ever
// be added, its file names come from a hash of the URL, never from the URL
// text.
//
// Threads: the worker and the UI thread share the task tree under the
// downloader's lock; the worker leaves the lock while it waits on sockets.
// Callbacks run on the UI thread (through the Context's post hook), under
// the lock, which is re-entrant: a callback may request or cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/object/meta.h"
#include "framework/object/tree.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"

struct CritSection;
struct Semaphore;
struct Thread;

inline constexpr FourCC DOWNLOADER_CLASS = FOURCC("DOWN");
inline constexpr FourCC DOWNLOAD_TASK_CLASS = FOURCC("DOWT");
inline constexpr FourCC DOWNLOADER_STREAM_CLASS = FOURCC("DOWS");

// Parameters of DOWN.
inline constexpr uint32_t DOWNLOAD_CACHE_LIMIT = 0x200;  // filepos_t: bytes of results kept at most
inline constexpr uint32_t DOWNLOAD_DONE = 0x202;         // notification: a task finished
inline constexpr uint32_t DOWNLOAD_SIZE_LIMIT = 0x203;   // filepos_t: bytes of one result at most
// Parameters of DOWT.
inline constexpr uint32_t DOWNLOAD_RESULT = 0x201;         // node, read-only: the finished DownloaderStream
inline constexpr uint32_t DOWNLOAD_EXPIRES = 0x202;        // date (DateSeconds), from the response
inline constexpr uint32_t DOWNLOAD_LAST_MODIFIED = 0x203;  // date (DateSeconds), from the response
inline constexpr uint32_t DOWNLOAD_ETAG = 0x204;           // string, from the response
// Parameter of DOWS: the stream its bytes are read from (a node reference;
// setting it adds a reference).
inline constexpr uint32_t DOWNLOAD_SOURCE = 0x200;

inline constexpr filepos_t DOWNLOAD_CACHE_DEFAULT = 200000;
// One result may grow to this many bytes (decoded); beyond it the task fails
// with ERR_OUT_OF_MEMORY. Well above any feed, thumbnail or skin picture.
inline constexpr filepos_t DOWNLOAD_SIZE_DEFAULT = filepos_t{16} << 20;
// Memory reserved before the first bytes arrive, whatever length the
// server announces; the rest grows as bytes come.
inline constexpr size_t DOWNLOAD_RESERVE_LIMIT = size_t{1} << 20;

// Refresh modes.
inline constexpr int32_t DOWNLOAD_MODE_FRESH = 0;
inline constexpr int32_t DOWNLOAD_MODE_EXPIRES = 1;
inline constexpr int32_t DOWNLOAD_MODE_ANY = 2;

// Work done per step: at most this many downloads progress, each by at most
// DOWNLOAD_FILL_READS reads of DOWNLOAD_READ_BYTES, so no download starves
// the others.
inline constexpr int DOWNLOAD_TASKS_PER_STEP = 4;
inline constexpr int DOWNLOAD_FILL_READS = 32;
inline constexpr size_t DOWNLOAD_READ_BYTES = 2048;
inline constexpr Tick DOWNLOAD_WAIT_TICKS = 1638;  // 0.1 s on the sockets per step
inline constexpr int DOWNLOAD_IDLE_SLEEP_MS = 2;   // per step when no socket was waited on
inline constexpr int DOWNLOAD_THREAD_PRIORITY = 25;
// Open flags of a task's source: read, silent, non-blocking.
inline constexpr uint32_t DOWNLOAD_OPEN_FLAGS = SFLAG_READ | SFLAG_SILENT | SFLAG_NONBLOCKING;

// Called on the UI thread with a new reference to the result, rewound to 0
// (the callee releases it; NULL when the task failed), and the task's state
// (0, or the ErrorCode of the failure).
using DownloadCallback = void (*)(void* userData, Stream* stream, ErrorCode result);

struct DownloadCallbackPair {
  DownloadCallback Fn;  // NULL: cancelled while the task's callbacks run
  void* Data;
};

struct Downloader {
  TreeNode Base;           // children: the tasks
  filepos_t KeptTotal;     // bytes of the results kept
  filepos_t CacheLimit;    // DOWNLOAD_CACHE_LIMIT
  filepos_t SizeLimit;     // DOWNLOAD_SIZE_LIMIT
  CritSection* Lock;       // the task tree, the totals and the limits
  int32_t Stop;            // set (atomically) when the worker must end
  int32_t Started;         // between the start-up and the shutdown event
  Semaphore* Wake;         // released once per request
  Thread* Worker;
};

struct DownloadTask {
  TreeNode Base;        // named by the URL
  ErrorCode State;      // ERR_NEED_MORE_DATA pending, 0 done, else failed
  Array Callbacks;      // DownloadCallbackPair, in request order
  int32_t Priority;     // the highest requested
  int32_t Mode;         // the highest requested refresh mode
  int32_t Running;      // the first RunCount callbacks are being called
  int32_t RunCount;
  Stream* Source;       // being read (owned), NULL when none
  Stream* Result;       // DOWNLOAD_RESULT (owned), NULL when none
  filepos_t KeptLength; // bytes of Result counted in the downloader's kept total
};

struct DownloaderStream {
  MemoryStream Base;     // reads Bytes
  Stream* Source;        // DOWNLOAD_SOURCE (owned), NULL once closed
  Array Bytes;           // what was read so far
  filepos_t SizeLimit;   // more bytes than this fail the fill
};

static_assert(std::is_standard_layout_v<Downloader> && std::is_standard_layout_v<DownloadTask> &&
              std::is_standard_layout_v<DownloaderStream>);

// Requests url for the caller's callback. The callback is called once per
// request: at once (inside this call) when a cached copy is reusable, else
// from the UI thread's message loop when the download finishes. A new
// download first takes the (callback, user data) pair off every other task.
// ERR_NOT_SUPPORTED without a started downloader, ERR_OUT_OF_MEMORY when
// the task cannot be made, else 0.
[[nodiscard]] ErrorCode Download_Request(const void* caller, const char16_t* url, int32_t priority, int32_t mode,
                                         DownloadCallback fn, void* userData);
// Takes the pair off every task; it is not called afterwards. A task left
// without callbacks is dropped at the worker's next step.
void Download_Cancel(const void* caller, DownloadCallback fn, void* userData);

// Creates the stream of the URL's scheme, sets what is given of user agent,
// cache control and cached validators (lastModified 0 and NULL texts: not
// set), and opens it; NULL when either fails, with the reason in *failure
// when asked (ERR_NOT_SUPPORTED when no stream class takes the URL, else
// what the open answered). Opened non-blocking, a stream that is not a
// memory stream comes wrapped in a new DownloaderStream that reads it.
Stream* Download_OpenSource(const void* anyNode, const char16_t* url, uint32_t flags, const char16_t* userAgent,
                            const char16_t* cacheControl, DateSeconds lastModified, const char16_t* etag,
                            ErrorCode* failure = nullptr);
Stream* Download_OpenStream(const void* owner, const char16_t* url, uint32_t flags, const char16_t* userAgent);

// Reads more of a DownloaderStream's source: ERR_NEED_MORE_DATA while more
// is to come, 0 at its end, else the failure (ERR_OUT_OF_MEMORY past the
// size limit, which frees what was read). *waitable (may be NULL) tells
// whether it stopped because the source had nothing more for now, rather
// than after its quota of reads.
[[nodiscard]] ErrorCode Download_FillBuffer(DownloaderStream* stream, bool* waitable);

// One round of the worker, under the lock (left while it waits): true while
// there is work.
bool Download_Step(Downloader* downloader);
// Ends a task with result (its source becomes the result or is dropped) and
// raises DOWNLOAD_DONE for the UI thread. Under the lock.
void Download_Finish(Downloader* downloader, DownloadTask* task, ErrorCode result);
// The DOWNLOAD_DONE listener (UI thread): runs the callbacks of the first
// finished task that has any, then posts itself again for the next.
int Download_OnFinished(void* downloader);
// Calls and clears the task's callbacks; a task of mode 0 is deleted after
// them. 1 when a callback ran or the task was deleted, else 0. Under the lock.
int Download_RunCallbacks(Downloader* downloader, DownloadTask* task);

// Operations of DOWS: the bytes start empty with the default size limit;
// the source's wait stands for the stream's.
ErrorCode DownloaderStream_Create(DownloaderStream* stream);
void DownloaderStream_Delete(DownloaderStream* stream);
ErrorCode DownloaderStream_PrepareWait(Stream* stream, bool forReading, WaitRecord* wait);

// Class block: DOWN, DOWT and DOWS.
extern const MetaEntry g_DownloaderClasses[];
