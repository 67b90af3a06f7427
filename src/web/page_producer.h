#pragma once
// Page producer: a template file whose <#name> tags are replaced by the
// text a tag handler gives. Tag names may carry parameters after a blank
// (<#name a=b>); the handler sees only the name. Unknown tags become nothing.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trelvo::web {

// Answers the replacement of one tag; empty text for a tag it does not know.
using TagHandler = std::function<std::string(std::string_view tagName)>;

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string expandTags(std::string_view text, const TagHandler& handler);

class PageProducer {
 public:
  // templateFile is relative to rootDir.
  PageProducer(std::filesystem::path rootDir, std::string templateFile);

  // Reads the template on every call, so edits show without a restart.
  // Throws TemplateError when the file cannot be read.
  std::string content(const TagHandler& handler) const;

 private:
  std::filesystem::path rootDir_;
  std::string templateFile_;
};

}  // namespace trelvo::web
