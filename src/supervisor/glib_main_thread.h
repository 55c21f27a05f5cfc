#pragma once
// MainThread on the GLib main loop (the GTK application's main thread). Tasks
// posted from any thread run in posting order on the default main context.
// Tasks still queued when the object goes are dropped.
#include <glib.h>

#include <memory>

#include "base/main_thread.h"

namespace omra {

class GlibMainThread final : public MainThread {
 public:
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  void post(Task task) override;
  bool isCurrent() const override;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

}  // namespace omra
