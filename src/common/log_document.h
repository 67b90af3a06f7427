#pragma once
// Log documents: the whole log as rich text (RTF), saved in the temporary
// folder under a prefix and the local time ("logPreCadastro" +
// "ddmmyyyy_hhmmss" + ".doc").
//
// Saving must not make a request wait for a log that only grows, so a
// background writer does it: a request names the file and returns; the
// writer reads the lines itself when it writes (only the lines added since
// its previous document) and keeps their rich-text form. Requests for one
// file name that are still pending share one write, which holds everything
// logged until then, so within one second the later call wins. A document
// that cannot be written is reported through the log sink. After each write
// the older documents are kept within their retention (age, total size).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log_retention.h"
#include "common/log_sink.h"
#include "common/regional.h"

namespace trelvo::common {

// One plain-text line in RTF: \ { } escaped, a tab as \tab, characters
// outside ASCII as \uN? (UTF-16 units, surrogate pairs beyond the BMP),
// bytes that are not UTF-8 as \'hh.
std::string rtfEscape(std::string_view line);
// The document's closing.
std::string_view rtfFooter();
// A whole document: header, each line as a paragraph, footer.
std::string toRtf(const std::vector<std::string>& lines);

// prefix + "ddmmyyyy_hhmmss" + ".doc".
std::string logDocumentName(std::string_view prefix, const DateTime& when);

class LogDocumentWriter {
 public:
  static constexpr std::chrono::milliseconds kRewriteGap{500};

  // directory ends with a path separator (as GetTempDir() does).
  LogDocumentWriter(LogSink& sink, std::string directory);
  // Writes what is pending, then stops the writer.
  ~LogDocumentWriter();
  LogDocumentWriter(const LogDocumentWriter&) = delete;
  LogDocumentWriter& operator=(const LogDocumentWriter&) = delete;

  // Asks for the document prefix + the local time now; returns at once.
  void request(std::string_view prefix);
  void request(std::string_view prefix, const DateTime& when);
  // Blocks until every document asked for before the call is written.
  void flush();

  // Applies from the next write on.
  void setRetention(const LogRetention& limits);

  const std::string& directory() const { return directory_; }

 private:
  void run();
  void write(const std::string& fileName);
  void readNewLines();

  LogSink& sink_;
  const std::string directory_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::string> pending_;  // distinct file names, oldest first
  std::uint64_t requested_ = 0;      // requests taken
  std::uint64_t finished_ = 0;       // requests whose document is written
  std::uint64_t covered_ = 0;        // requests the write in progress covers
  bool stop_ = false;
  int flushing_ = 0;  // callers blocked in flush()
  // Writes are at least kRewriteGap apart (a flush or the stop does not
  // wait): a burst of calls rewrites a long log once per gap, with every
  // call's lines, instead of once per call.
  bool wroteOnce_ = false;
  std::chrono::steady_clock::time_point lastWriteAt_{};

  LogRetention retention_;  // under mutex_; copied for each batch

  // Writer thread only: the rich-text form of the lines the sink keeps,
  // oldest first, numbered from firstLine_, and their total size.
  std::deque<std::string> body_;
  std::size_t firstLine_ = 0;
  std::uint64_t bodyBytes_ = 0;
  DocumentRetention documents_;

  std::thread thread_;  // last: starts after everything above exists
};

// The writer of the process, on logSink() and GetTempDir(); it is flushed
// and stopped at process end.
LogDocumentWriter& logDocuments();

}  // namespace trelvo::common
