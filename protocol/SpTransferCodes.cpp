// The meanings of the exit and error codes, for the tools' result lines.
#include "SpProtocol.h"

// Maps a transfer's code to a fixed phrase through one switch, with no state. The phrase names
// only the kind of failure; the file's name and the reason are in the failure text that the worker
// stores.
std::string TransferCodeMeaning(int32_t Code) {
  switch (Code) {
  case ecSuccess:
    return "success";
  case ecTimeout:
    return "time-out, no byte arrived";
  case ecCancelled:
    return "transfer cancelled";
  case ecPeerCancelled:
    return "cancelled by the peer";
  case ecProtocol:
    return "protocol failure";
  case ecReadFailed:
    return "reading the source file failed";
  case ecWriteFailed:
    return "writing the target file failed";
  case ecTooManyErrors:
    return "too many errors";
  case ecNoSender:
    return "no sender";
  case ecCreateFailed:
    return "creating the target file failed";
  case ecOpenFailed:
    return "opening the source file failed";
  case ecOverrun:
    return "receive buffer overrun";
  case ecBlockRejected:
    return "block rejected";
  case ecUnexpected:
    return "unexpected byte";
  case ecSourceChanged:
    return "the file changed while it was sent";
  // A code without a case of its own ends here, so every value yields a printable phrase.
  default:
    return "unknown code";
  }
}
