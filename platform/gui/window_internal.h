// What the window manager's files share: the window records, the queues
// and the state of input (platform/gui/window.h is the interface).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/window.h"

namespace platwin {

struct Queue;

struct WindowClass {
  std::u16string Name;
  uint32_t Style = 0;
  PlatWndProc Proc = nullptr;
  int32_t Cursor = 0;
  int32_t Windows = 0;  // live windows of the class
  bool Gone = false;    // unregistered; kept while windows hold it
};

struct Window {
  uint32_t Handle = 0;
  WindowClass* Class = nullptr;
  Queue* Owning = nullptr;  // the queue of the thread that made it
  uint32_t Style = 0, ExStyle = 0;
  // The frame: screen coordinates for a top-level window, the parent's
  // client coordinates for a child.
  PlatRect Rect{};
  Window* Parent = nullptr;          // child windows
  Window* Owner = nullptr;           // top-level windows
  std::vector<Window*> Children;     // front first
  std::u16string Title;
  bool Visible = false;
  bool Enabled = true;
  bool Minimized = false;
  bool Maximized = false;
  bool Created = false;     // WM_CREATE answered
  bool Destroying = false;
  PlatRect Restore{};       // the frame before maximizing
  PlatRegion* Shape = nullptr;   // frame coordinates
  PlatRegion* Update = nullptr;  // client coordinates
  bool FrameDirty = false;
  intptr_t UserData = 0;
  PlatWndProc Proc = nullptr;  // a subclass procedure in place of the class's; NULL: the class's
  std::vector<std::pair<std::u16string, void*>> Props;
};

struct Timer {
  uint32_t Window;  // handle
  uintptr_t Id;
  uint32_t Period;
  uint32_t Due;
  uint32_t Round;   // the pump round it last fired in
};

// A message sent from another thread, run by the receiving thread.
struct SentMessage {
  uint32_t Window;
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result = 0;
  bool Taken = false;  // the receiving thread runs it: the sender waits for Done
  bool Done = false;
};

struct Queue {
  std::thread::id Thread;
  std::deque<PlatMsg> Posted;
  std::deque<SentMessage*> Sent;
  std::vector<Timer> Timers;
  std::condition_variable Wake;
  bool WaitsOnScreen = false;  // the thread waits for the window system's events
  bool Quit = false;
  int32_t QuitCode = 0;
};

enum class InputKind : uint8_t { Key, Text, Move, Button, Wheel, Focus, Close, Resize };

struct InputEvent {
  InputKind Kind;
  bool Down;
  uint32_t Key;      // virtual key
  PlatButton Button;
  int32_t X, Y, Notches;
  char16_t Text[8];
  uint32_t Time;
};

// Guards the handle table, the queues and the input queue; never held
// while a window procedure runs.
std::mutex& Lock();

// The window of a handle (NULL for one that is no window). The record
// stays valid until the window is destroyed on the UI thread.
Window* Find(PlatWindow* handle);
inline PlatWindow* HandleOf(const Window* w) {
  return w ? reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(w->Handle)) : nullptr;
}
inline Window* FindId(uint32_t id) { return Find(reinterpret_cast<PlatWindow*>(static_cast<uintptr_t>(id))); }

// Geometry.
PlatRect ScreenFrame(const Window* w);
PlatRect ScreenClient(const Window* w);
bool IsShown(const Window* w);
// What of the window's client area (or frame) shows, screen coordinates,
// child windows left out.
void VisibleRegion(const Window* w, bool client, PlatRegion* out);
inline constexpr int32_t kCaptionHeight = 20;
Window* TopLevelOf(Window* w);
// The deepest shown window whose visible frame holds the point; *client
// tells whether the point lies in its client area.
Window* HitTest(int32_t x, int32_t y, bool* client);
// The parts of the frame outside the client area, screen coordinates.
enum class FramePart : uint8_t { None, Caption, CloseBox, OkBox, Border };
FramePart HitFrame(const Window* w, int32_t x, int32_t y);

// Calls the window procedure (no lock held); 0 for a window being gone.
intptr_t Call(Window* w, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Activation and focus with their messages; other = the window on the
// other side of the change as the messages name it.
void Activate(Window* w, uint32_t how, bool hostChange);
// Input state (window_input.cpp).
struct InputState {
  uint8_t Keys[256] = {};  // bit 0x80 down
  int32_t CursorX = 0, CursorY = 0;
  // The last press, for double clicks.
  uint32_t LastDownWindow = 0;
  uint32_t LastDownMessage = 0;
  uint32_t LastDownTime = 0;
  int32_t LastDownX = 0, LastDownY = 0;
  bool LastWasDouble = false;
  // Keys whose press was taken as a hot key: their release is too.
  uint8_t HotKeyDown[256] = {};
  // A title bar being dragged: the window and the grab point's offset.
  uint32_t Dragging = 0;
  int32_t DragDx = 0, DragDy = 0;
  FramePart Pressed = FramePart::None;
  uint32_t PressedWindow = 0;
  int32_t Cursor = PLATCURSOR_ARROW;
  bool HostFocused = true;
  uint32_t InactiveByHost = 0;  // the window the host's focus loss deactivated
};
InputState& Input();
// Turns the next input event into a message; false when it gave none.
bool TakeInput(const InputEvent& event, PlatMsg* out);
// Whether the key with the current modifiers is a hot key; posts WM_HOTKEY.
bool HotKeyInput(uint32_t key, bool down);
void ForgetHotKeys(Window* w);
void ResetHotKeys();

// The host window's focus and close request.
void HostFocus(bool focused);
void HostClose();
void HostResize(int32_t width, int32_t height);
Window* ActiveWindow();
Window* FocusWindow();
Window* CaptureWindow();

// Painting of frames (window_paint.cpp): title bar, border and boxes.
void PaintFrame(Window* w);

}  // namespace platwin
