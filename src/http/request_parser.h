#pragma once
// Parses one request straight into a Request (internal to src/http), and
// refuses every framing that a proxy in front of the server could read
// differently: a Transfer-Encoding that does not end in chunked, one beside
// a Content-Length or in HTTP/1.0, repeated Content-Length or Host fields,
// HTTP/1.1 without Host, folded field lines and malformed targets.

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace trelvo::http::detail {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& req) : req_(req) {}

  // put() as the connection feeds it: the field checks look at the bytes given.
  std::size_t parse(boost::asio::const_buffer bytes, boost::beast::error_code& ec) {
    end_ = static_cast<const char*>(bytes.data()) + bytes.size();
    return put(bytes, ec);
  }

  bool head() const { return head_; }
  unsigned version() const { return version_; }
  bool expectsContinue() const { return expectContinue_; }
  // The status a refused request is answered with (400, 501); 0 when
  // the parser itself found the fault.
  int refusal() const { return refusal_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  // Bytes go in through parse() only.
  using boost::beast::http::basic_parser<true>::put;

  void refuse(int status, boost::beast::error_code& ec);
  bool setTarget(std::string_view target);
  bool folded(boost::beast::string_view name, boost::beast::string_view value) const;

  Request& req_;
  const char* end_ = nullptr;  // of the bytes being parsed
  bool head_ = false;
  bool expectContinue_ = false;
  bool headerDone_ = false;
  unsigned version_ = 11;
  int refusal_ = 0;
  int contentLengths_ = 0;
  int transferEncodings_ = 0;
  int hosts_ = 0;
  std::string codings_;    // every Transfer-Encoding value, comma-joined
  std::string authority_;  // of an absolute-form target
};

}  // namespace trelvo::http::detail
