/*
 * Carries JSON objects, one per line, over a non-blocking socket driven by GLib descriptor
 * watches. start installs a read watch: onReadable drains the socket into input_, splits off
 * complete lines, parses each one and hands objects to onMessage_. send queues serialised lines in
 * output_ and installs a write watch that drains them, keeping outputOffset_ into a partly sent
 * front line. End of stream, a read error, a non-object line or an over-long buffer all go through
 * lost, which closes and runs onClosed_. Weak copies of alive_ let callbacks notice that a handler
 * destroyed the object.
 */
#include "window_link/message_socket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace omra {

MessageSocket::MessageSocket(int fd) : fd_(fd) {
  // With a negative descriptor, start only stores the callbacks and send drops every message.
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

MessageSocket::~MessageSocket() {
  *alive_ = false;
  close();
}

void MessageSocket::start(std::function<void(const Json&)> onMessage, std::function<void()> onClosed) {
  onMessage_ = std::move(onMessage);
  onClosed_ = std::move(onClosed);
  if (fd_ < 0) return;
  // HUP and ERR also wake onReadable, where recv then reports the end or error and leads to lost.
  readSource_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &MessageSocket::onReadable,
                              this);
  if (!output_.empty() && !writeSource_) {
    writeSource_ = g_unix_fd_add(fd_, G_IO_OUT, &MessageSocket::onWritable, this);
  }
}

void MessageSocket::send(const Json& message) {
  if (fd_ < 0) return;
  // Compact output (indent -1) escapes newlines inside strings, so each message is exactly one
  // line, and bad UTF-8 is replaced rather than thrown.
  output_.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  if (!writeSource_) writeSource_ = g_unix_fd_add(fd_, G_IO_OUT, &MessageSocket::onWritable, this);
}

void MessageSocket::flush(int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (fd_ >= 0 && !output_.empty()) {
    // False means the peer is gone, so there is no point in waiting.
    if (!writeQueued()) return;
    if (output_.empty()) break;
    // Microseconds to whole milliseconds: 1500 µs left gives 1 ms, and under 1000 µs gives 0,
    // which ends the flush.
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0) return;
    pollfd waiting{fd_, POLLOUT, 0};
    ::poll(&waiting, 1, static_cast<int>(left));
  }
}

void MessageSocket::close() {
  if (readSource_) g_source_remove(readSource_);
  if (writeSource_) g_source_remove(writeSource_);
  // Zero marks "no watch", so a second close removes nothing twice.
  readSource_ = writeSource_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  output_.clear();
}

gboolean MessageSocket::onReadable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<MessageSocket*>(data);
  // Taken before the call, because the handlers may delete self, which must not be touched once
  // this expires.
  std::weak_ptr<bool> alive = self->alive_;
  self->readAvailable();
  // The callbacks may have closed or destroyed the socket; its source is gone then.
  if (alive.expired()) return G_SOURCE_REMOVE;
  return self->readSource_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean MessageSocket::onWritable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<MessageSocket*>(data);
  if (!self->writeQueued()) {
    // Cleared before lost so that close does not remove the source that is already returning
    // G_SOURCE_REMOVE.
    self->writeSource_ = 0;
    self->lost();
    return G_SOURCE_REMOVE;
  }
  if (!self->output_.empty()) return G_SOURCE_CONTINUE;
  self->writeSource_ = 0;
  return G_SOURCE_REMOVE;
}

void MessageSocket::readAvailable() {
  char buffer[65536];
  bool ended = false;
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      input_.append(buffer, static_cast<size_t>(got));
      if (input_.size() > kLineLimit) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // got == 0 is the peer's end, and any error but EAGAIN ends the link too; EAGAIN only means
    // drained.
    ended = !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    break;
  }
  // Complete lines first, also those that came just before the end.
  std::weak_ptr<bool> alive = alive_;
  size_t start = 0;
  // For input {"a":1}\n{"b one object is delivered, start becomes 8, and the erase keeps {"b for
  // the next read.
  for (size_t end; (end = input_.find('\n', start)) != std::string::npos; start = end + 1) {
    Json message =
        Json::parse(input_.begin() + static_cast<long>(start), input_.begin() + static_cast<long>(end), nullptr, false);
    if (!message.is_object()) {
      ended = true;
      break;
    }
    onMessage_(message);
    if (alive.expired() || fd_ < 0) return;
  }
  input_.erase(0, start);
  // Checked after complete lines are removed, so only an unfinished line over the limit ends the
  // link.
  if (ended || input_.size() > kLineLimit) {
    input_.clear();
    lost();
  }
}

bool MessageSocket::writeQueued() {
  while (!output_.empty()) {
    const std::string& line = output_.front();
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t sent = ::send(fd_, line.data() + outputOffset_, line.size() - outputOffset_, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    outputOffset_ += static_cast<size_t>(sent);
    if (outputOffset_ == line.size()) {
      output_.pop_front();
      outputOffset_ = 0;
    }
  }
  return true;
}

void MessageSocket::lost() {
  if (fd_ < 0) return;
  close();
  if (onClosed_) {
    // Moved out first so it runs at most once and may destroy this object.
    auto closed = std::move(onClosed_);
    closed();
  }
}

}  // namespace omra
