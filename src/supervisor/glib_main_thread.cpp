#include "supervisor/glib_main_thread.h"

#include <deque>
#include <mutex>

namespace omra {

struct GlibMainThread::Queue {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;
  bool closed = false;

  // Runs what is queued now; tasks posted meanwhile get a later turn, so the
  // loop stays responsive to input and drawing.
  static gboolean dispatch(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<Task> batch;
    {
      std::lock_guard lock(queue.mutex);
      batch.swap(queue.tasks);
      queue.scheduled = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }
};

GlibMainThread::GlibMainThread() : queue_(std::make_shared<Queue>()) {
  queue_->context = g_main_context_ref(g_main_context_default());
}

GlibMainThread::~GlibMainThread() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    dropped.swap(queue_->tasks);
  }
  g_main_context_unref(queue_->context);
}

bool GlibMainThread::isCurrent() const { return g_main_context_is_owner(queue_->context); }

void GlibMainThread::post(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
  }
  // The source holds the queue alive until it has run.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &Queue::dispatch, new std::shared_ptr<Queue>(queue_),
                        [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  g_source_attach(source, queue_->context);
  g_source_unref(source);
}

}  // namespace omra
