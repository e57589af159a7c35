// Window events as the platform delivers them to every handler attached to a window.
#pragma once

#include <memory>
#include <optional>

#include "uvanto/geometry.hpp"

namespace uvanto {

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Moved,
  Resized,
  Focused,
  Unfocused,
};

// One event of one window. Copies of a close request share one decision: a cancel made through any
// copy (by any handler) keeps the window open once every handler has run.
class WindowEvent {
 public:
  static WindowEvent close_requested();
  static WindowEvent destroyed();
  static WindowEvent moved(PhysicalPosition position);
  static WindowEvent resized(PhysicalSize size);
  static WindowEvent focused(bool focused);

  WindowEventKind kind() const { return kind_; }
  bool is_close_requested() const { return kind_ == WindowEventKind::CloseRequested; }

  // Keeps the window open. Only meaningful on a close request; does nothing on other events.
  void cancel_close() const;
  bool close_cancelled() const;

  // Set on Moved (the window's outer position) and Resized (its inner size), physical pixels.
  const std::optional<PhysicalPosition>& position() const { return position_; }
  const std::optional<PhysicalSize>& size() const { return size_; }

 private:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

  WindowEventKind kind_;
  std::optional<PhysicalPosition> position_;
  std::optional<PhysicalSize> size_;
  std::shared_ptr<bool> cancelled_;
};

}  // namespace uvanto
