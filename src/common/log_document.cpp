#include "common/log_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/clock.h"
#include "common/temp_dir.h"

namespace trelvo::common {

namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
constexpr std::string_view kFooter = "}\r\n";
constexpr std::string_view kParagraph = "\\par\r\n";

// Length of the UTF-8 sequence starting at s[i] and its code point; 0 when
// the bytes there are not well-formed UTF-8.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// RTF's \u takes a signed 16-bit number; "?" is the fallback for readers
// without Unicode.
void appendUnit(std::string& out, unsigned unit) {
  out += "\\u";
  out += std::to_string(static_cast<int>(static_cast<std::int16_t>(unit)));
  out += '?';
}

// Closes the descriptor it holds.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes header, body and footer in large pieces and syncs the data before
// returning; an empty text on success, else the reason.
std::string writeDurably(const std::string& path, const std::deque<std::string>& body) {
  FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) return std::strerror(errno);
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  chunk.reserve(kChunk + 4096);
  auto flush = [&]() -> bool {
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::write(file.fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    chunk.clear();
    return true;
  };
  chunk += kHeader;
  for (const auto& text : body) {
    chunk += text;
    if (chunk.size() >= kChunk && !flush()) return std::strerror(errno);
  }
  chunk += kFooter;
  if (!flush()) return std::strerror(errno);
  // The writer thread pays for the disk, not a later commit of a request.
  if (::fdatasync(file.fd) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

std::string rtfEscape(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += c;
      ++i;
    } else if (c == '\t') {
      out += "\\tab ";
      ++i;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
      ++i;
    } else if (char32_t cp = 0; u >= 0x80 && decodeUtf8(line, i, cp) > 0) {
      i += decodeUtf8(line, i, cp);
      if (cp > 0xFFFF) {
        const char32_t v = cp - 0x10000;
        appendUnit(out, 0xD800 + (v >> 10));
        appendUnit(out, 0xDC00 + (v & 0x3FF));
      } else {
        appendUnit(out, cp);
      }
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", u);
      out += hex;
      ++i;
    }
  }
  return out;
}

std::string_view rtfFooter() {
  return kFooter;
}

std::string toRtf(const std::vector<std::string>& lines) {
  std::string out(kHeader);
  for (const auto& line : lines) {
    out += rtfEscape(line);
    out += kParagraph;
  }
  out += kFooter;
  return out;
}

std::string logDocumentName(std::string_view prefix, const DateTime& when) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d_%02d%02d%02d", when.day, when.month, when.year,
                when.hour, when.minute, when.second);
  return std::string(prefix) + stamp + ".doc";
}

LogDocumentWriter::LogDocumentWriter(LogSink& sink, std::string directory)
    : sink_(sink),
      directory_(std::move(directory)),
      documents_(directory_),
      thread_([this] { run(); }) {}

LogDocumentWriter::~LogDocumentWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogDocumentWriter::request(std::string_view prefix) {
  request(prefix, localNow());
}

void LogDocumentWriter::request(std::string_view prefix, const DateTime& when) {
  std::string name = logDocumentName(prefix, when);
  bool wasIdle = false;
  {
    std::lock_guard lock(mutex_);
    ++requested_;
    wasIdle = pending_.empty();
    bool already = false;
    for (const auto& p : pending_) already = already || p == name;
    // A pending write of the same name reads the log when it runs, so it
    // holds this request's lines too.
    if (!already) pending_.push_back(std::move(name));
  }
  // With requests already pending the writer is waiting out its gap (or
  // writing) and takes this one with them: waking it on every call only
  // cost a switch of threads per call.
  if (wasIdle) wake_.notify_one();
}

void LogDocumentWriter::flush() {
  std::unique_lock lock(mutex_);
  ++flushing_;
  wake_.notify_all();
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{flushing_};
  const std::uint64_t target = requested_;
  done_.wait(lock, [&] { return finished_ >= target; });
}

void LogDocumentWriter::setRetention(const LogRetention& limits) {
  std::lock_guard lock(mutex_);
  retention_ = limits;
}

void LogDocumentWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping with nothing left
    if (wroteOnce_) {
      common::clock().waitFor(lock, wake_, lastWriteAt_ + kRewriteGap - common::clock().steadyNow(),
                              [&] { return stop_ || flushing_ > 0; });
    }
    std::deque<std::string> batch;
    batch.swap(pending_);
    const std::uint64_t covered = requested_;
    documents_.setLimits(retention_);
    lock.unlock();
    for (const auto& name : batch) write(name);
    documents_.enforce(batch.back());
    lock.lock();
    wroteOnce_ = true;
    lastWriteAt_ = common::clock().steadyNow();
    finished_ = covered;
    done_.notify_all();
  }
}

void LogDocumentWriter::readNewLines() {
  // In slices, so a long log is never copied while the sink's lock is held
  // against the requests that log.
  constexpr std::size_t kSlice = 4096;
  for (;;) {
    LogSink::Lines read = sink_.linesSince(firstLine_ + body_.size(), kSlice);
    // Lines the sink no longer keeps leave the documents too.
    while (!body_.empty() && firstLine_ < read.oldest) {
      bodyBytes_ -= body_.front().size();
      body_.pop_front();
      ++firstLine_;
    }
    if (body_.empty()) firstLine_ = read.first;
    for (const auto& line : read.lines) {
      std::string text = rtfEscape(line);
      text += kParagraph;
      bodyBytes_ += text.size();
      body_.push_back(std::move(text));
    }
    if (read.lines.size() < kSlice) return;
  }
}

void LogDocumentWriter::write(const std::string& fileName) {
  namespace fs = std::filesystem;
  const std::string path = directory_ + fileName;
  std::string failure;
  try {
    readNewLines();
    // Written aside, made durable and renamed, so a reader (or a restart
    // after a crash) never sees half a document.
    const std::string partial = path + ".part";
    failure = writeDurably(partial, body_);
    std::error_code ec;
    if (failure.empty()) {
      fs::rename(partial, path, ec);
      if (ec) failure = ec.message();
    }
    if (failure.empty()) documents_.written(fileName, kHeader.size() + bodyBytes_ + kFooter.size());
    if (!failure.empty()) fs::remove(partial, ec);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) sink_.Monitoragem("Erro ao gravar o log " + path + ": " + failure);
}

LogDocumentWriter& logDocuments() {
  // Asks for the sink first, so the sink outlives the writer at exit.
  static LogDocumentWriter writer(logSink(), GetTempDir());
  return writer;
}

}  // namespace trelvo::common
