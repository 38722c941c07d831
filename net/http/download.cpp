// The downloader (DOWN) and its tasks (DOWT): requests, the worker thread,
// finishing, the cache with its eviction, and the callbacks on the UI
// thread.
#include "net/http/download.h"

#include <atomic>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/runtime/thread.h"
#include "framework/stream/wait_record.h"
#include "framework/text/date.h"
#include "framework/text/wcs.h"
#include "net/http/http_stream.h"

namespace {

constexpr uint32_t kTypeDate = 33;  // DateSeconds values
// The largest size limit that can be set: the bytes of one result live in
// one Array.
constexpr filepos_t kMaxSizeLimit = filepos_t{256} << 20;

DownloadTask* AsTask(TreeNode* node) { return reinterpret_cast<DownloadTask*>(node); }
Node* NodeOf(DownloadTask* t) { return &t->Base.Base; }
Node* NodeOf(Downloader* d) { return &d->Base.Base; }

bool IsPending(const DownloadTask* t) { return t->State == ERR_NEED_MORE_DATA; }

bool Stopping(Downloader* d) { return std::atomic_ref<int32_t>(d->Stop).load(std::memory_order_acquire) != 0; }

Downloader* FindDownloader(const void* anyNode) {
  if (!anyNode) return nullptr;
  return reinterpret_cast<Downloader*>(Node_FindSingleton(anyNode, DOWNLOADER_CLASS));
}

DownloadCallbackPair* Pairs(DownloadTask* t) { return Array_Data<DownloadCallbackPair>(&t->Callbacks); }
size_t PairCount(DownloadTask* t) { return Array_Count<DownloadCallbackPair>(&t->Callbacks); }

// Callbacks still to be called.
size_t LiveCallbacks(DownloadTask* t) {
  size_t n = 0;
  for (size_t i = 0, count = PairCount(t); i < count; ++i) n += Pairs(t)[i].Fn ? 1 : 0;
  return n;
}

DateSeconds GetDate(Node* node, uint32_t id) {
  DateSeconds d = 0;
  if (Node_GetValue(node, id, kTypeDate, &d, sizeof(d)) != ERR_NONE) return 0;
  return d;
}

void CopyDate(Node* from, uint32_t fromId, Node* to, uint32_t toId) {
  const DateSeconds d = GetDate(from, fromId);
  Node_SetValue(to, toId, kTypeDate, &d);  // 0 removes
}

void CopyText(Node* from, uint32_t fromId, Node* to, uint32_t toId) {
  const char16_t* text = Node_GetStringValue(from, fromId);
  Node_SetValue(to, toId, TYPE_STRING, text ? text : u"");  // empty removes
}

void ForgetValidators(DownloadTask* t) {
  Node_RemoveValue(NodeOf(t), DOWNLOAD_EXPIRES, kTypeDate);
  Node_RemoveValue(NodeOf(t), DOWNLOAD_LAST_MODIFIED, kTypeDate);
  Node_RemoveValue(NodeOf(t), DOWNLOAD_ETAG, TYPE_STRING);
}

// Unlinks and releases a task; what it kept leaves the total.
void DeleteTask(Downloader* d, DownloadTask* t) {
  d->KeptTotal -= t->KeptLength;
  t->KeptLength = 0;
  Tree_Delete(&t->Base);
}

// Takes the pair off every task; in a task whose callbacks are being
// called, the pair is only disarmed (the list stays as it is).
void RemovePair(Downloader* d, DownloadCallback fn, void* data) {
  for (TreeNode* c = d->Base.FirstChild; c; c = c->Next) {
    DownloadTask* t = AsTask(c);
    for (size_t i = PairCount(t); i-- > 0;) {
      DownloadCallbackPair& p = Pairs(t)[i];
      if (p.Fn != fn || p.Data != data) continue;
      if (t->Running && i < static_cast<size_t>(t->RunCount))
        p.Fn = nullptr;
      else
        Array_Remove(&t->Callbacks, i * sizeof(DownloadCallbackPair), sizeof(DownloadCallbackPair));
    }
  }
}

// The task of the URL that may serve a request (URLs compared exactly);
// failed tasks of the URL are dropped on the way, as the new task replaces
// them.
DownloadTask* FindTask(Downloader* d, const char16_t* url) {
  for (TreeNode* c = d->Base.FirstChild; c;) {
    TreeNode* next = c->Next;
    DownloadTask* t = AsTask(c);
    const char16_t* name = Tree_Name(c);
    if (name && Wcs_Compare(name, url) == 0) {
      if (t->State == ERR_NONE || IsPending(t)) return t;
      if (!t->Running) DeleteTask(d, t);
    }
    c = next;
  }
  return nullptr;
}

DownloadTask* NewTask(Downloader* d, const char16_t* url, int32_t priority) {
  TreeNode* before = d->Base.FirstChild;
  while (before && AsTask(before)->Priority >= priority) before = before->Next;
  return reinterpret_cast<DownloadTask*>(Tree_CreateChild(&d->Base, url, DOWNLOAD_TASK_CLASS, before));
}

bool Reusable(DownloadTask* t, int32_t mode) {
  if (mode == DOWNLOAD_MODE_ANY) return true;
  if (mode != DOWNLOAD_MODE_EXPIRES) return false;
  const DateSeconds expires = GetDate(NodeOf(t), DOWNLOAD_EXPIRES);
  return expires != 0 && expires >= Date_Now();
}

// A new reference to the task's result, rewound; NULL when it has none.
Stream* ResultForCaller(DownloadTask* t) {
  if (!t->Result) return nullptr;
  Node_AddRef(&t->Result->Base);
  (void)Stream_Seek(t->Result, 0, SEEK_ORIGIN_START);
  return t->Result;
}

// The task's result stays in the cache when it fits: older finished
// results nobody waits for go, from the front, until the total fits again.
// A result that cannot fit is not kept.
void Keep(Downloader* d, DownloadTask* t) {
  const filepos_t length = Stream_Length(t->Result);
  if (t->Mode == DOWNLOAD_MODE_FRESH || length <= 0 || length > d->CacheLimit) {
    t->Mode = DOWNLOAD_MODE_FRESH;
    return;
  }
  d->KeptTotal += length;
  t->KeptLength = length;
  filepos_t lastLength = length;
  for (TreeNode* c = d->Base.FirstChild; c && d->KeptTotal > d->CacheLimit;) {
    TreeNode* next = c->Next;
    DownloadTask* o = AsTask(c);
    if (o != t && o->State == ERR_NONE && o->Result && !o->Running && PairCount(o) == 0) {
      if (d->KeptTotal <= lastLength) break;
      lastLength = o->KeptLength;
      DeleteTask(d, o);
    }
    c = next;
  }
  if (d->KeptTotal > d->CacheLimit) {  // the others are still wanted
    d->KeptTotal -= length;
    t->KeptLength = 0;
    t->Mode = DOWNLOAD_MODE_FRESH;
    return;
  }
  (void)Tree_SetParent(&t->Base, &d->Base, nullptr);  // most recently used last
}

// The source of a pending task: validators of the copy it revalidates,
// "no-cache" in mode 0. NULL when it cannot be opened, with the reason in
// *failure.
Stream* OpenTaskSource(Downloader* d, DownloadTask* t, ErrorCode* failure) {
  *failure = ERR_NOT_SUPPORTED;
  const char16_t* url = Tree_Name(&t->Base);
  if (!url) return nullptr;
  const bool revalidate = t->Result != nullptr;
  Stream* s = Download_OpenSource(d, url, DOWNLOAD_OPEN_FLAGS, nullptr,
                                  t->Mode == DOWNLOAD_MODE_FRESH ? u"no-cache" : nullptr,
                                  revalidate ? GetDate(NodeOf(t), DOWNLOAD_LAST_MODIFIED) : 0,
                                  revalidate ? Node_GetStringValue(NodeOf(t), DOWNLOAD_ETAG) : nullptr, failure);
  if (s && Node_IsA(&s->Base, DOWNLOADER_STREAM_CLASS))
    reinterpret_cast<DownloaderStream*>(s)->SizeLimit = d->SizeLimit;
  return s;
}

// Runs the callbacks of the first finished task that has any; true when
// one ran or a task went.
bool RunNextCallbacks(Downloader* d) {
  LockGuard lock(d->Lock);
  for (TreeNode* c = d->Base.FirstChild; c;) {
    TreeNode* next = c->Next;
    DownloadTask* t = AsTask(c);
    if (!IsPending(t) && Download_RunCallbacks(d, t)) return true;
    c = next;
  }
  return false;
}

int Download_ThreadProc(void* param) {
  auto* d = static_cast<Downloader*>(param);
  for (;;) {
    (void)Sem_Wait(d->Wake, -1);
    if (Stopping(d)) break;
    LockGuard lock(d->Lock);
    while (!Stopping(d) && Download_Step(d)) {
    }
  }
  return 0;
}

// --- life and events -------------------------------------------------------------

ErrorCode Downloader_Create(Downloader* d) {
  d->CacheLimit = DOWNLOAD_CACHE_DEFAULT;
  d->SizeLimit = DOWNLOAD_SIZE_DEFAULT;
  return ERR_NONE;
}

void FreeSync(Downloader* d) {
  Sem_Destroy(d->Wake);
  d->Wake = nullptr;
  Lock_Destroy(d->Lock);
  d->Lock = nullptr;
}

ErrorCode Download_Start(Downloader* d) {
  if (d->Started) return ERR_NONE;
  d->Lock = Lock_Create();
  d->Wake = Sem_Create(0);
  if (!d->Lock || !d->Wake) {
    FreeSync(d);
    return ERR_OUT_OF_MEMORY;
  }
  std::atomic_ref<int32_t>(d->Stop).store(0, std::memory_order_release);
  Node_AddListener(NodeOf(d), DOWNLOAD_DONE, Download_OnFinished, d);
  d->Worker = Thread_Create(Download_ThreadProc, d);
  if (!d->Worker) {
    Node_RemoveListener(NodeOf(d), DOWNLOAD_DONE, Download_OnFinished, d);
    FreeSync(d);
    return ERR_OUT_OF_MEMORY;
  }
  Thread_SetPriority(d->Worker, DOWNLOAD_THREAD_PRIORITY);
  d->Started = 1;
  return ERR_NONE;
}

ErrorCode Download_Stop(Downloader* d) {
  if (!d->Started) return ERR_NONE;
  d->Started = 0;
  Node_RemoveListener(NodeOf(d), DOWNLOAD_DONE, Download_OnFinished, d);
  std::atomic_ref<int32_t>(d->Stop).store(1, std::memory_order_release);
  (void)Sem_Release(d->Wake, 1);
  const bool ended = Thread_Join(d->Worker, nullptr);
  d->Worker = nullptr;
  // A worker that did not end in time runs on detached: what it may still
  // touch stays.
  if (ended) FreeSync(d);
  return ERR_NONE;
}

// Without the shutdown event (a downloader released early), the worker
// still ends before the tasks go.
void Downloader_Delete(Downloader* d) { (void)Download_Stop(d); }

ErrorCode GetLimit(Downloader* d, uint32_t id, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  LockGuard lock(d->Lock);
  const filepos_t value = id == DOWNLOAD_CACHE_LIMIT ? d->CacheLimit : d->SizeLimit;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode SetLimit(Downloader* d, uint32_t id, const void* data, size_t size) {
  if (!data || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  filepos_t value;
  std::memcpy(&value, data, sizeof(value));
  if (value < 0 || (id == DOWNLOAD_SIZE_LIMIT && value > kMaxSizeLimit)) return ERR_INVALID_PARAM;
  LockGuard lock(d->Lock);
  (id == DOWNLOAD_CACHE_LIMIT ? d->CacheLimit : d->SizeLimit) = value;
  return ERR_NONE;
}

ErrorCode Task_Create(DownloadTask* t) {
  Array_InitOn(&t->Callbacks, nullptr);
  t->State = ERR_NEED_MORE_DATA;
  t->Priority = -1;
  t->Mode = -1;
  return ERR_NONE;
}

void Task_Delete(DownloadTask* t) {
  Array_Free(&t->Callbacks);
  Stream_Close(t->Source);
  t->Source = nullptr;
  Stream_Close(t->Result);
  t->Result = nullptr;
}

ErrorCode GetResult(DownloadTask* t, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(Stream*)) return ERR_INVALID_DATA;
  std::memcpy(out, &t->Result, sizeof(Stream*));
  return ERR_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

ErrorCode Download_Request(const void* caller, const char16_t* url, int32_t priority, int32_t mode,
                           DownloadCallback fn, void* userData) {
  Downloader* d = FindDownloader(caller);
  if (!d || !d->Started) return ERR_NOT_SUPPORTED;
  if (!url || !*url || !fn) return ERR_INVALID_PARAM;
  Lock_Enter(d->Lock);
  DownloadTask* t = mode != DOWNLOAD_MODE_FRESH ? FindTask(d, url) : nullptr;
  const bool created = !t;
  bool joining = false;  // to hear of a finished copy with its earlier callers
  if (created) {
    RemovePair(d, fn, userData);
    t = NewTask(d, url, priority);
    if (!t) {
      Lock_Leave(d->Lock);
      return ERR_OUT_OF_MEMORY;
    }
  } else if (t->Result && Reusable(t, mode)) {
    (void)Tree_SetParent(&t->Base, &d->Base, nullptr);  // most recently used last
    // While the copy's earlier callers are still to hear of it (on a
    // message already posted), this caller joins them, so that callers
    // hear in the order they asked; otherwise it hears at once.
    joining = !IsPending(t) && PairCount(t) > 0;
    if (!joining) {
      Stream* result = ResultForCaller(t);
      Lock_Leave(d->Lock);
      fn(userData, result, ERR_NONE);
      return ERR_NONE;
    }
  }
  const DownloadCallbackPair pair{fn, userData};
  if (!Array_Append(&t->Callbacks, &pair, sizeof(pair), 0)) {
    if (created) DeleteTask(d, t);
    Lock_Leave(d->Lock);
    return ERR_OUT_OF_MEMORY;
  }
  if (joining) {
    Lock_Leave(d->Lock);
    return ERR_NONE;
  }
  t->State = ERR_NEED_MORE_DATA;
  if (priority > t->Priority) t->Priority = priority;
  if (mode > t->Mode) t->Mode = mode;
  Lock_Leave(d->Lock);
  (void)Sem_Release(d->Wake, 1);
  return ERR_NONE;
}

void Download_Cancel(const void* caller, DownloadCallback fn, void* userData) {
  Downloader* d = FindDownloader(caller);
  if (!d || !d->Started) return;
  LockGuard lock(d->Lock);
  RemovePair(d, fn, userData);
}

// ---------------------------------------------------------------------------
// The worker

bool Download_Step(Downloader* d) {
  WaitRecord wait{};
  wait.TimeOut = DOWNLOAD_WAIT_TICKS;
  int joined = 0;
  bool endedEarly = false;
  bool ready = false;  // a task had more bytes at hand: no waiting
  for (TreeNode* c = d->Base.FirstChild; c; c = c->Next) {
    DownloadTask* t = AsTask(c);
    if (!IsPending(t)) continue;
    if (LiveCallbacks(t) == 0) {  // every request for it was cancelled
      DeleteTask(d, t);
      endedEarly = true;
      break;
    }
    if (!t->Source) {
      ErrorCode failure;
      t->Source = OpenTaskSource(d, t, &failure);
      if (!t->Source) {
        // A stream that refuses at once says why (a connection refused
        // on the spot); without a stream class for the URL it is
        // ERR_NOT_SUPPORTED.
        Download_Finish(d, t, failure);
        endedEarly = true;
        break;
      }
    }
    // A memory stream holds its bytes already; only the downloader's own
    // stream is read piece by piece.
    bool waitable = true;
    const ErrorCode e = Node_IsA(&t->Source->Base, DOWNLOADER_STREAM_CLASS)
                            ? Download_FillBuffer(reinterpret_cast<DownloaderStream*>(t->Source), &waitable)
                            : ERR_NONE;
    if (e != ERR_NEED_MORE_DATA) {
      Download_Finish(d, t, e);
      endedEarly = true;
      break;
    }
    if (waitable) {
      Stream* inner = reinterpret_cast<DownloaderStream*>(t->Source)->Source;
      if (inner) (void)Stream_Vmt(inner)->PrepareWait(inner, true, &wait);
    } else {
      ready = true;
    }
    if (++joined >= DOWNLOAD_TASKS_PER_STEP) break;
  }
  if (joined == 0) return endedEarly;
  // Other threads may take the lock while the sockets are waited on.
  Lock_Leave(d->Lock);
  if (!ready) {
    if (wait.Wait)
      (void)wait.Wait(&wait);
    else
      Thread_Sleep(DOWNLOAD_IDLE_SLEEP_MS);
  }
  Lock_Enter(d->Lock);
  return true;
}

void Download_Finish(Downloader* d, DownloadTask* t, ErrorCode result) {
  Stream* source = t->Source;
  t->Source = nullptr;
  if (result == ERR_NOT_MODIFIED && t->Result) {
    // The copy is still good: it stays, with its validators (and is
    // counted now if it was not kept before).
    Stream_Close(source);
    t->State = ERR_NONE;
    if (t->KeptLength == 0) Keep(d, t);
  } else {
    if (t->Result) {
      d->KeptTotal -= t->KeptLength;
      t->KeptLength = 0;
      Stream_Close(t->Result);
      t->Result = nullptr;
    }
    if (result == ERR_NONE && source) {
      t->Result = source;
      t->State = ERR_NONE;
      Keep(d, t);
      // The validators of the response, and the end of its connection.
      if (Node_IsA(&source->Base, DOWNLOADER_STREAM_CLASS)) {
        auto* s = reinterpret_cast<DownloaderStream*>(source);
        if (Stream* http = s->Source) {
          CopyDate(&http->Base, STREAM_LAST_MODIFIED, NodeOf(t), DOWNLOAD_LAST_MODIFIED);
          CopyDate(&http->Base, STREAM_EXPIRES, NodeOf(t), DOWNLOAD_EXPIRES);
          CopyText(&http->Base, STREAM_ETAG, NodeOf(t), DOWNLOAD_ETAG);
          (void)Node_SetNode(&s->Base.Base.Base, DOWNLOAD_SOURCE, nullptr);
        }
      }
    } else {
      // A failure keeps nothing: its bytes are freed here.
      Stream_Close(source);
      t->State = result == ERR_NONE ? ERR_NOT_SUPPORTED : result;
      ForgetValidators(t);
    }
  }
  Node_NotifyOnMainThread(NodeOf(d), DOWNLOAD_DONE);
}

// ---------------------------------------------------------------------------
// Callbacks on the UI thread

int Download_OnFinished(void* data) {
  auto* d = static_cast<Downloader*>(data);
  Node* node = NodeOf(d);
  Context* context = Node_Context(node);
  while (RunNextCallbacks(d)) {
    // The next task is handled on a later message.
    if (!context->PostHook) continue;  // nobody to post to: here and now
    Node_AddRef(node);
    if (context->PostHook(context->PostData, node, DOWNLOAD_DONE)) break;
    Node_Release(node);
  }
  return 0;
}

int Download_RunCallbacks(Downloader* d, DownloadTask* t) {
  if (t->Running) return 0;
  int ran = 0;
  const size_t count = PairCount(t);
  if (count) {
    Node_AddRef(NodeOf(t));
    t->Running = 1;
    t->RunCount = static_cast<int32_t>(count);
    const ErrorCode state = t->State;
    for (size_t i = 0; i < count; ++i) {
      // Read anew each time: a callback may add to the list.
      const DownloadCallbackPair pair = Pairs(t)[i];
      if (!pair.Fn) continue;  // cancelled meanwhile
      pair.Fn(pair.Data, ResultForCaller(t), state);
      ran = 1;
    }
    // Pairs added by the callbacks stay for the next round.
    Array_Remove(&t->Callbacks, 0, count * sizeof(DownloadCallbackPair));
    t->Running = 0;
    t->RunCount = 0;
    const bool linked = t->Base.Parent != nullptr;
    Node_Release(NodeOf(t));
    if (!linked) return 1;
  }
  if (t->Mode == DOWNLOAD_MODE_FRESH && !IsPending(t) && PairCount(t) == 0) {
    DeleteTask(d, t);
    return 1;
  }
  return ran;
}

// ---------------------------------------------------------------------------
// Classes

const MetaEntry g_DownloaderClasses[] = {
    MetaClass(DOWNLOADER_CLASS),
    MetaSize<Downloader>(),
    MetaFlags(CFLAG_SINGLETON),
    MetaText(CTEXT_NAME, u"Downloader"),
    MetaCreate<Downloader_Create>(),
    MetaDelete<Downloader_Delete>(),
    MetaEvent<Download_Start>(EVENT_STARTUP),
    MetaEvent<Download_Stop>(EVENT_SHUTDOWN),
    MetaName(DOWNLOAD_CACHE_LIMIT, u"CacheLimit"),
    MetaType(DOWNLOAD_CACHE_LIMIT, TYPE_FILEPOS),
    MetaGet<GetLimit>(DOWNLOAD_CACHE_LIMIT),
    MetaSet<SetLimit>(DOWNLOAD_CACHE_LIMIT),
    MetaName(DOWNLOAD_SIZE_LIMIT, u"SizeLimit"),
    MetaType(DOWNLOAD_SIZE_LIMIT, TYPE_FILEPOS),
    MetaGet<GetLimit>(DOWNLOAD_SIZE_LIMIT),
    MetaSet<SetLimit>(DOWNLOAD_SIZE_LIMIT),
    MetaName(DOWNLOAD_DONE, u"Done"),
    MetaType(DOWNLOAD_DONE, TYPE_EVENT),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(DOWNLOAD_TASK_CLASS),
    MetaSize<DownloadTask>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaCreate<Task_Create>(),
    MetaDelete<Task_Delete>(),
    MetaName(DOWNLOAD_RESULT, u"Result"),
    MetaType(DOWNLOAD_RESULT, TYPE_NODE | TFLAG_READONLY),
    MetaGet<GetResult>(DOWNLOAD_RESULT),
    MetaName(DOWNLOAD_EXPIRES, u"Expires"),
    MetaStoreValue(DOWNLOAD_EXPIRES, kTypeDate),
    MetaName(DOWNLOAD_LAST_MODIFIED, u"LastModified"),
    MetaStoreValue(DOWNLOAD_LAST_MODIFIED, kTypeDate),
    MetaName(DOWNLOAD_ETAG, u"ETag"),
    MetaStoreValue(DOWNLOAD_ETAG, TYPE_STRING),
    MetaEnd(FOURCC("TREE"), true),

    MetaClass(DOWNLOADER_STREAM_CLASS),
    MetaSize<DownloaderStream>(),
    MetaFlags(CFLAG_TRANSIENT),
    MetaText(CTEXT_NAME, u"Downloader Stream"),
    MetaCreate<DownloaderStream_Create>(),
    MetaDelete<DownloaderStream_Delete>(),
    META_METHOD(StreamVmt, PrepareWait, DownloaderStream_PrepareWait),
    MetaName(DOWNLOAD_SOURCE, u"Source"),
    MetaType(DOWNLOAD_SOURCE, TYPE_NODE_REF),
    MetaClassFilter(DOWNLOAD_SOURCE, FOURCC("STRM")),
    META_STORE(DOWNLOAD_SOURCE, TYPE_NODE_REF, DownloaderStream, Source),
    MetaOptions(DOWNLOAD_SOURCE, POPT_CHECK_CLASS),
    MetaEnd(FOURCC("MEMS")),
};
