#pragma once

// The project runtime gate as the editor commands take it: shared, without waiting, for the
// whole of an open or inline attach, so that a project runtime reset or teardown (which takes
// it exclusively) waits until they finish, and they never start while one holds or awaits it.
// The engine state implements it.

namespace korvanel::interface::plugin_window_commands {

class ProjectRuntimeGate {
 public:
  virtual ~ProjectRuntimeGate() = default;
  // False while a reset or teardown holds the gate or waits for it.
  virtual bool try_enter_shared() = 0;
  virtual void leave_shared() = 0;
};

// One shared hold, left when it ends.
class ProjectRuntimeReadLease {
 public:
  explicit ProjectRuntimeReadLease(ProjectRuntimeGate& gate)
      : gate_(gate.try_enter_shared() ? &gate : nullptr) {}
  ~ProjectRuntimeReadLease() {
    if (gate_ != nullptr) gate_->leave_shared();
  }
  ProjectRuntimeReadLease(const ProjectRuntimeReadLease&) = delete;
  ProjectRuntimeReadLease& operator=(const ProjectRuntimeReadLease&) = delete;

  explicit operator bool() const { return gate_ != nullptr; }

 private:
  ProjectRuntimeGate* gate_;
};

}  // namespace korvanel::interface::plugin_window_commands
