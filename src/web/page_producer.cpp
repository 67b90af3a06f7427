/*
 * Expands template tags in one left-to-right pass. PageProducer loads the file whole and hands its
 * text to expandTags, which asks the handler for each replacement.
 */
#include "web/page_producer.h"

#include <fstream>
#include <iterator>

namespace trelvo::web {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string expandTags(std::string_view text, const TagHandler& handler) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("<#", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + 2);
    if (close == std::string_view::npos) break;  // an unclosed tag stays as text
    out.append(text.substr(pos, open - pos));
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    // For the inner text "name a=b" nameEnd stops at 4, so the handler gets "name".
    std::size_t nameEnd = 0;
    while (nameEnd < inner.size() && !isBlank(inner[nameEnd])) ++nameEnd;
    // The replacement goes straight to the output and is not searched for tags again.
    out += handler(inner.substr(0, nameEnd));
    pos = close + 1;
  }
  // Covers the tail after the last tag, or the whole text when there is none.
  out.append(text.substr(pos));
  return out;
}

PageProducer::PageProducer(std::filesystem::path rootDir, std::string templateFile)
    : rootDir_(std::move(rootDir)), templateFile_(std::move(templateFile)) {}

std::string PageProducer::content(const TagHandler& handler) const {
  std::ifstream in(rootDir_ / templateFile_, std::ios::binary);
  if (!in) throw TemplateError("Cannot open file \"" + templateFile_ + "\".");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TemplateError("Cannot read file \"" + templateFile_ + "\".");
  return expandTags(text, handler);
}

}  // namespace trelvo::web
