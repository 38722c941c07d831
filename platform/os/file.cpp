/*
 * Gives the program file and folder access over POSIX descriptors, turning errno values into
 * ErrorCode results. Functions that take a program path convert it to a host path first. Opening
 * yields a descriptor that the read, write, seek and length calls use until PlatFile_Close
 * releases it; a listing runs likewise from PlatDir_Open through PlatDir_Next to PlatDir_Close. A
 * process-wide hook can make opens, reads, writes, seeks and closes fail on demand.
 */
#include "platform/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/clock.h"
#include "platform/os/path.h"

namespace {

struct FaultHook {
  PlatFileFaultFn Fn;
  void* Data;
};
std::atomic<const FaultHook*> g_fault{nullptr};
FaultHook g_faultStore;

// The errno an injected fault asks for (0: none).
int InjectedFault(PlatFileOp op) {
  const FaultHook* hook = g_fault.load(std::memory_order_acquire);
  return hook ? hook->Fn(hook->Data, op) : 0;
}

// The medium or the handle went away.
bool IsGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO || error == ESTALE || error == EBADF;
}

// EISDIR, which a folder opened for writing gives, counts as not found, matching the S_ISDIR check
// that PlatFile_OpenHost makes after a read-only open succeeds.
ErrorCode OpenError(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: case ELOOP: case EISDIR:
      return ERR_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case ETXTBSY:
      return ERR_UNAUTHORIZED;
    default:
      return ERR_DEVICE;
  }
}

// An empty converted path counts as a failure too, so callers never hand an empty name to the
// system.
bool ToHost(const char16_t* path, char (&host)[PLAT_HOST_PATH_MAX]) {
  return PlatPath_ToHost(path, host, sizeof(host)) == ERR_NONE && host[0];
}

// The result is in units of 100 ns: a tv_nsec of 500,000,000 adds 5,000,000.
int64_t FileTimeOf(const struct timespec& t) {
  return PLAT_FILETIME_UNIX_EPOCH + static_cast<int64_t>(t.tv_sec) * PLAT_FILETIME_PER_SECOND + t.tv_nsec / 100;
}

void FillInfo(const struct stat& st, PlatFileInfo* out) {
  out->Directory = S_ISDIR(st.st_mode);
  out->Regular = S_ISREG(st.st_mode);
  // Read-only means that no write bit is set for anyone: 0444 & 0222 is 0, while 0644 & 0222
  // leaves 0200.
  out->ReadOnly = (st.st_mode & 0222) == 0;
  out->Size = out->Regular ? static_cast<filepos_t>(st.st_size) : -1;
  out->Device = static_cast<uint64_t>(st.st_dev);
  out->Inode = static_cast<uint64_t>(st.st_ino);
  out->WriteTime = FileTimeOf(st.st_mtim);
}

}  // namespace

ErrorCode PlatFile_Open(const char16_t* path, uint32_t access, PlatFile* out) {
  *out = PLAT_FILE_NONE;
  char host[PLAT_HOST_PATH_MAX];
  if (!ToHost(path, host)) return ERR_FILE_NOT_FOUND;
  return PlatFile_OpenHost(host, access, out);
}

ErrorCode PlatFile_OpenHost(const char* host, uint32_t access, PlatFile* out) {
  *out = PLAT_FILE_NONE;
  if (!host || !*host) return ERR_FILE_NOT_FOUND;
  if (int fault = InjectedFault(PlatFileOp::Open)) return OpenError(fault);

  const bool write = access & (PLATFILE_WRITE | PLATFILE_CREATE);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no wait for a writer of a pipe
  flags |= write ? ((access & PLATFILE_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (access & PLATFILE_CREATE) flags |= O_CREAT | O_TRUNC;
  const bool privateFile = (access & (PLATFILE_CREATE | PLATFILE_PRIVATE)) == (PLATFILE_CREATE | PLATFILE_PRIVATE);
  int fd;
  do fd = open(host, flags, privateFile ? 0600 : 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno);
  // The mode given to open() applies only to a file it creates, so one that already existed and
  // was truncated needs its permissions narrowed here.
  if (privateFile && fchmod(fd, 0600) != 0) {
    close(fd);
    return OpenError(errno);
  }

  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return ERR_FILE_NOT_FOUND;  // a folder is not a file
  }
  // O_NONBLOCK is wanted for the open alone; if it stayed set, a read or write that has to wait
  // would fail with EAGAIN, which the loops below report as an error.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *out = fd;
  return ERR_NONE;
}

ErrorCode PlatFile_Close(PlatFile file, bool flush) {
  if (file == PLAT_FILE_NONE) return ERR_NONE;
  ErrorCode result = ERR_NONE;
  // EINVAL, EROFS and ENOTSUP mean that the descriptor cannot be synced, as with a pipe, so they
  // do not count as a failed write.
  if (flush && fsync(file) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) result = ERR_WRITE;
  // close() releases the descriptor even when it reports an error; it is
  // never retried.
  if (close(file) != 0 && errno != EINTR) result = ERR_WRITE;
  // Asked after the real close, so an injected failure does not leak the descriptor.
  if (InjectedFault(PlatFileOp::Close)) result = ERR_WRITE;
  return result;
}

// Reads until length bytes have arrived, the file ends or an error occurs. The end is no error:
// asking for 100 bytes of a 60-byte file gives ERR_NONE with *got = 60.
ErrorCode PlatFile_Read(PlatFile file, void* buffer, size_t length, size_t* got) {
  size_t done = 0;
  ErrorCode result = ERR_NONE;
  if (int fault = InjectedFault(PlatFileOp::Read)) {
    result = IsGone(fault) ? ERR_DEVICE : ERR_READ;
    length = 0;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < length) {
    const ssize_t n = read(file, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result = IsGone(errno) ? ERR_DEVICE : ERR_READ;
      break;
    }
  }
  if (got) *got = done;
  return result;
}

ErrorCode PlatFile_Write(PlatFile file, const void* buffer, size_t length, size_t* put) {
  size_t done = 0;
  ErrorCode result = ERR_NONE;
  if (int fault = InjectedFault(PlatFileOp::Write)) {
    result = IsGone(fault) ? ERR_DEVICE : ERR_WRITE;
    length = 0;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < length) {
    const ssize_t n = write(file, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      // A write that returns 0 does not set errno, so errno is consulted only after a real
      // failure.
      result = n != 0 && IsGone(errno) ? ERR_DEVICE : ERR_WRITE;  // ENOSPC, EDQUOT, EFBIG ...
      break;
    }
  }
  if (put) *put = done;
  return result;
}

// Returns the new position, or -1 with the cause in *error when error is given. An origin other
// than 1 (current) or 2 (end) counts from the start.
filepos_t PlatFile_Seek(PlatFile file, filepos_t offset, int origin, ErrorCode* error) {
  int fault = InjectedFault(PlatFileOp::Seek);
  off_t at = -1;
  if (!fault) {
    at = lseek(file, static_cast<off_t>(offset), origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
    if (at < 0) fault = errno;
  }
  if (at >= 0) {
    if (error) *error = ERR_NONE;
    return static_cast<filepos_t>(at);
  }
  if (error) {
    *error = (fault == EINVAL || fault == EOVERFLOW) ? ERR_INVALID_PARAM
             : fault == ESPIPE                       ? ERR_NOT_SUPPORTED
             : IsGone(fault)                         ? ERR_DEVICE
                                                     : ERR_READ;
  }
  return -1;
}

ErrorCode PlatFile_SetLength(PlatFile file, filepos_t length) {
  if (length < 0) return ERR_INVALID_PARAM;
  int r;
  do r = ftruncate(file, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  if (r == 0) return ERR_NONE;
  return IsGone(errno) ? ERR_DEVICE : ERR_WRITE;
}

ErrorCode PlatFile_Info(PlatFile file, PlatFileInfo* out) {
  struct stat st;
  if (fstat(file, &st) != 0) return IsGone(errno) ? ERR_DEVICE : ERR_READ;
  FillInfo(st, out);
  return ERR_NONE;
}

ErrorCode PlatFile_Stat(const char16_t* path, PlatFileInfo* out) {
  char host[PLAT_HOST_PATH_MAX];
  struct stat st;
  if (!ToHost(path, host) || stat(host, &st) != 0) return ERR_FILE_NOT_FOUND;
  FillInfo(st, out);
  return ERR_NONE;
}

ErrorCode PlatFile_Remove(const char16_t* path, bool force) {
  char host[PLAT_HOST_PATH_MAX];
  struct stat st;
  // lstat judges a symbolic link itself rather than its target, so a link is unlinked without the
  // read-only check, even when it points to a folder.
  if (!ToHost(path, host) || lstat(host, &st) != 0) return ERR_FILE_NOT_FOUND;
  if (S_ISDIR(st.st_mode)) return ERR_FILE_NOT_FOUND;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    if (!force) return ERR_UNAUTHORIZED;
    if (chmod(host, (st.st_mode & 07777) | S_IWUSR) != 0) return OpenError(errno);
  }
  if (unlink(host) != 0) return OpenError(errno);
  return ERR_NONE;
}

struct PlatDir {
  DIR* Handle;
};

ErrorCode PlatDir_Open(const char16_t* path, PlatDir** out) {
  *out = nullptr;
  char host[PLAT_HOST_PATH_MAX];
  if (!ToHost(path, host)) return ERR_FILE_NOT_FOUND;
  DIR* d = opendir(host);
  if (!d) return OpenError(errno);
  *out = new PlatDir{d};
  return ERR_NONE;
}

// Entries that cannot be examined, such as a dangling link, or whose name does not convert into
// nameSize, are passed over rather than ending the listing.
ErrorCode PlatDir_Next(PlatDir* dir, char16_t* name, size_t nameSize, PlatFileInfo* info) {
  if (!dir) return ERR_END_OF_FILE;
  while (const dirent* e = readdir(dir->Handle)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    struct stat st;
    if (fstatat(dirfd(dir->Handle), e->d_name, &st, 0) != 0) continue;
    if (PlatPath_FromHost(e->d_name, name, nameSize) != ERR_NONE) continue;
    FillInfo(st, info);
    return ERR_NONE;
  }
  return ERR_END_OF_FILE;
}

void PlatDir_Close(PlatDir* dir) {
  if (!dir) return;
  closedir(dir->Handle);
  delete dir;
}

void PlatFile_SetFaultHook(PlatFileFaultFn fn, void* data) {
  if (!fn) {
    g_fault.store(nullptr, std::memory_order_release);
    return;
  }
  // The store is filled before the pointer is published; the release pairs with the acquire in
  // InjectedFault, so a thread that finds the hook newly set also finds Fn and Data in place.
  g_faultStore = FaultHook{fn, data};
  g_fault.store(&g_faultStore, std::memory_order_release);
}
