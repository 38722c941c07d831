/*
 * Opens a frame buffer device, checks its geometry and maps it, then describes the mapped pixels
 * to the caller. The public functions take g_lock; Open and Close expect it to be held and share
 * the descriptor, mapping and geometry. A successful query leaves the mapping for later ones to
 * reuse, while a failed attempt is tried again by the next query. PlatFbdev_Reset invalidates the
 * frame pointers handed out, so drawing must have stopped by then.
 */
#include "platform/gui/fbdev.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/os/environment.h"
#include "platform/gui/gdi.h"
#include "platform/os/log.h"

namespace {

std::mutex g_lock;
PlatFbQueryFn g_hook = nullptr;
int g_fd = -1;
uint8_t* g_map = nullptr;
size_t g_mapSize = 0;
PlatFbGeometry g_geometry{};

const char* DevicePath() {
  // An empty variable counts as unset.
  const char* path = std::getenv("VELMORA_FBDEV");
  if (path && *path) return path;
  return PlatEnv_DesktopSession() ? nullptr : "/dev/fb0";
}

bool AskDevice(int fd, PlatFbGeometry* out) {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) return false;
  out->Width = static_cast<int32_t>(var.xres);
  out->Height = static_cast<int32_t>(var.yres);
  out->XOffset = static_cast<int32_t>(var.xoffset);
  out->YOffset = static_cast<int32_t>(var.yoffset);
  out->Bits = static_cast<int32_t>(var.bits_per_pixel);
  out->GreenLength = static_cast<int32_t>(var.green.length);
  out->LineLength = static_cast<int32_t>(fix.line_length);
  return true;
}

// Works from any stage of Open, as unset pieces are skipped, and resets the state so that Open can
// start over.
void Close() {
  if (g_map) munmap(g_map, g_mapSize);
  if (g_fd >= 0) close(g_fd);
  g_map = nullptr;
  g_mapSize = 0;
  g_fd = -1;
}

bool Open() {
  // A live mapping keeps its geometry, so a hook set meanwhile takes effect only after a reset.
  if (g_map) return true;
  const char* path = DevicePath();
  if (!path) return false;
  g_fd = open(path, O_RDWR | O_CLOEXEC);
  if (g_fd < 0) return false;
  PlatFbGeometry& g = g_geometry;
  const bool asked = g_hook ? g_hook(g_fd, &g) : AskDevice(g_fd, &g);
  // The visible part must lie inside rows of the stated length.
  const int64_t rowBytes = (int64_t{g.XOffset} + g.Width) * g.Bits / 8;
  if (!asked || g.Width <= 0 || g.Height <= 0 || g.Bits <= 0 || g.XOffset < 0 || g.YOffset < 0 ||
      g.LineLength < rowBytes) {
    Plat_Log("%s: not a frame buffer this program can use", path);
    Close();
    return false;
  }
  // Rows above the visible part are mapped too: 480 visible rows at offset 480 with 1280 bytes
  // each need 1,228,800 bytes. The 64-bit factors keep the product from overflowing.
  const int64_t size = int64_t{g.LineLength} * (int64_t{g.YOffset} + g.Height);
  const off_t fileSize = lseek(g_fd, 0, SEEK_END);
  // A device reports no size through lseek; a plain file must hold the buffer.
  if (fileSize > 0 && fileSize < size) {
    Plat_Log("%s: %lld bytes hold no %lld-byte frame buffer", path, static_cast<long long>(fileSize),
             static_cast<long long>(size));
    Close();
    return false;
  }
  void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
  if (map == MAP_FAILED) {
    Plat_Log("%s: cannot be mapped", path);
    Close();
    return false;
  }
  g_map = static_cast<uint8_t*>(map);
  g_mapSize = static_cast<size_t>(size);
  return true;
}

}  // namespace

void PlatFbdev_SetQueryHook(PlatFbQueryFn fn) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_hook = fn;
}

bool PlatFbdev_Query(PlatRawFrameBufferInfo* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!out || !Open()) return false;
  const PlatFbGeometry& g = g_geometry;
  out->Format = g.Bits == 16 && g.GreenLength == 6   ? PLATGDI_RAW_565
                : g.Bits == 16 && g.GreenLength == 5 ? PLATGDI_RAW_555
                                                     : 0;
  out->Bpp = static_cast<uint16_t>(g.Bits);
  // First visible pixel: with offsets 8 and 480, 1280-byte rows and 16 bits, it lies 614,416 bytes
  // into the mapping.
  out->FramePointer = g_map + static_cast<ptrdiff_t>(g.YOffset) * g.LineLength + g.XOffset * g.Bits / 8;
  out->StrideX = g.Bits / 8;
  out->StrideY = g.LineLength;
  out->PixelsX = g.Width;
  out->PixelsY = g.Height;
  return true;
}

void PlatFbdev_Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  Close();
}
