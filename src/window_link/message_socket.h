#pragma once
// One end of the link between the program and its window process: JSON
// messages, one per line, over a connected stream socket, on the GLib main
// loop. Writes never block: what the peer has not read yet waits in a queue.
// A peer that sends a line longer than the limit, or no JSON object, is cut off.
#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"

namespace omra {

class MessageSocket {
 public:
  static constexpr size_t kLineLimit = 32 * 1024 * 1024;

  // Takes the descriptor (made non-blocking and close-on-exec here).
  explicit MessageSocket(int fd);
  ~MessageSocket();
  MessageSocket(const MessageSocket&) = delete;
  MessageSocket& operator=(const MessageSocket&) = delete;

  // Starts reading on the default main context. `onMessage` gets each object
  // in order; `onClosed` runs once, when the peer is gone or was cut off (not
  // after close()). Either may destroy this object.
  void start(std::function<void(const Json&)> onMessage, std::function<void()> onClosed);
  // Queues the message; dropped once the link is closed.
  void send(const Json& message);
  // Writes what is queued, waiting at most `timeoutMs` (for the last words
  // before an exit).
  void flush(int timeoutMs);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer data);
  static gboolean onWritable(gint fd, GIOCondition condition, gpointer data);
  void readAvailable();
  bool writeQueued();  // false when the peer is gone
  void lost();

  int fd_;
  guint readSource_ = 0;
  guint writeSource_ = 0;
  std::string input_;
  std::deque<std::string> output_;
  size_t outputOffset_ = 0;
  std::function<void(const Json&)> onMessage_;
  std::function<void()> onClosed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace omra
