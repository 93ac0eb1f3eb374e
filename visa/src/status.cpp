// Status values as the configuration writes them, and their descriptions.
#include "library.h"
#include "replay.h"

#include <charconv>
#include <cstdio>

namespace kesvisa {

namespace {

// What viStatusDesc tells; the names are the trace's.
struct status_text {
  ViStatus status;
  const char* description;
};

// Searched front to back by status_description; a status without an entry gets no description.
constexpr status_text status_texts[] = {
    {VI_SUCCESS, "The operation completed successfully."},
    {VI_SUCCESS_EVENT_EN, "The event was already enabled."},
    {VI_SUCCESS_EVENT_DIS, "The event was already disabled."},
    {VI_SUCCESS_QUEUE_EMPTY, "The event queue was already empty."},
    {VI_SUCCESS_TERM_CHAR, "The read ended at the termination character."},
    {VI_SUCCESS_MAX_CNT, "The read filled the buffer; more data may follow."},
    {VI_WARN_NULL_OBJECT, "The object to close was VI_NULL."},
    {VI_WARN_UNKNOWN_STATUS, "The status value is not known."},
    {VI_ERROR_SYSTEM_ERROR, "An error occurred in the VISA library itself."},
    {VI_ERROR_INV_OBJECT, "The session or object is not valid."},
    {VI_ERROR_RSRC_LOCKED, "The resource is locked by another session."},
    {VI_ERROR_INV_EXPR, "The search expression is not valid."},
    {VI_ERROR_RSRC_NFOUND, "No such resource is present."},
    {VI_ERROR_INV_RSRC_NAME, "The resource name is not valid."},
    {VI_ERROR_INV_ACC_MODE, "The access mode is not valid."},
    {VI_ERROR_TMO, "The timeout expired before the operation completed."},
    {VI_ERROR_CLOSING_FAILED, "The session could not be closed."},
    {VI_ERROR_NSUP_ATTR, "The attribute is not supported by this object."},
    {VI_ERROR_NSUP_ATTR_STATE, "The attribute does not take this value."},
    {VI_ERROR_ATTR_READONLY, "The attribute can be read but not set."},
    {VI_ERROR_INV_EVENT, "The event type is not valid."},
    {VI_ERROR_INV_MECH, "The event mechanism is not valid."},
    {VI_ERROR_ABORT, "The operation was aborted."},
    {VI_ERROR_INV_SETUP, "The configuration is not valid."},
    {VI_ERROR_ALLOC, "Not enough memory for the operation."},
    {VI_ERROR_IO, "An error occurred during the transfer."},
    {VI_ERROR_NLISTENERS, "No device is listening on the bus."},
    {VI_ERROR_NSUP_OPER, "The operation is not supported by this object."},
    {VI_ERROR_USER_BUF, "A buffer or result pointer is missing."},
    {VI_ERROR_RSRC_BUSY, "The resource is busy."},
    {VI_ERROR_INV_PARAMETER, "A parameter is not valid."},
    {VI_ERROR_NIMPL_OPER, "The operation is not implemented."},
    {VI_ERROR_CONN_LOST, "The connection to the device was lost."},
};

} // namespace

// A status by the name the trace gives it (VI_ERROR_IO), in decimal, signed
// (-1073807298) or not (3221159998), or in hexadecimal, its 32 bits
// (0xBFFF003E). Anything outside 32 bits is refused.
std::optional<ViStatus> parse_status(std::string_view text) {
  // A name the trace knows is tried before any number.
  if (int32_t named = 0; trace_status_from_name(text, named)) {
    return named;
  }
  int base = 10;
  bool negative = false;
  // "0x" needs at least one digit after it; a bare "0x" falls through to decimal and fails at the
  // 'x'. The minus sign is accepted for decimal only, so "-0x3E" fails.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // from_chars into an unsigned type never takes a '+' or '-', but a second sign such as "--5" or
  // "-+5" is refused here explicitly.
  if (text.empty() || text[0] == '+' || text[0] == '-') {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  if (error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  // A negative value may reach -2147483648 (magnitude 0x80000000); an unsigned value may reach
  // 0xFFFFFFFF.
  if (negative ? magnitude > 0x80000000ULL : magnitude > 0xFFFFFFFFULL) {
    return std::nullopt;
  }
  // Unsigned negation wraps, and the low 32 bits are the two's-complement value: for -1073807298,
  // 2^32 - 1073807298 = 3221159998, which is 0xBFFF003E.
  const uint32_t bits = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
  // Bit patterns above 0x7FFFFFFF come out as negative statuses, the errors.
  return static_cast<ViStatus>(bits);
}

// Returns nullptr for a status the table does not list.
const char* status_description(ViStatus status) {
  for (const auto& entry : status_texts) {
    if (entry.status == status) {
      return entry.description;
    }
  }
  return nullptr;
}

} // namespace kesvisa

using namespace kesvisa;

ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  try {
    if (replay_on()) {
      // In replay the call goes to replay_other, and desc is not written here.
      return replay_other("viStatusDesc", vi);
    }
    library& l = lib();
    // The lock is held through the trace write.
    std::lock_guard guard(l.lock);
    trace_line line;
    // Any session, even a closed one, may ask: the text depends on the
    // status only.
    ViStatus result = VI_SUCCESS;
    if (desc == nullptr) {
      // A missing buffer is recorded in the trace like any other result.
      result = VI_ERROR_USER_BUF;
    } else if (const char* text = status_description(status)) {
      // desc is taken to hold VI_FIND_BUFLEN (256) bytes; snprintf cuts longer text and always
      // ends it with a terminator.
      std::snprintf(desc, VI_FIND_BUFLEN, "%s: %s", trace_status_name(status), text);
    } else {
      // An unlisted status such as 0x12345678 gives "Unknown status 0x12345678." and the warning
      // instead of success.
      std::snprintf(desc, VI_FIND_BUFLEN, "Unknown status 0x%08X.", static_cast<unsigned>(status));
      result = VI_WARN_UNKNOWN_STATUS;
    }
    line.add("viStatusDesc(%u, 0x%08X) = ", static_cast<unsigned>(vi), static_cast<unsigned>(status));
    line.add_status(result);
    l.config.trace.write(line);
    return result;
  } catch (...) {
    // Any exception, from the replay, the lock or the trace, becomes a system error status.
    return VI_ERROR_SYSTEM_ERROR;
  }
}
