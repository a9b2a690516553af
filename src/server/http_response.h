// The responses of the HTTP port, as bytes to send.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmira {

// Seconds a viewer refused for want of a free place is told to wait.
inline constexpr int kRetryAfter_s = 5;

// The head that precedes the stream. Pure.
std::string stream_response_head();

// The head of a document of `length` bytes of `content_type`. Pure.
std::string document_response_head(std::string_view content_type, size_t length);

// A whole refusal: the status line, its headers (Allow for 405, Retry-After
// for 503) and, unless `head_only`, a line of text saying why. `status` is
// one of 400, 403, 404, 405, 408, 503; any other gives a 500. Pure.
std::string error_response(int status, bool head_only);

}  // namespace tesmira
