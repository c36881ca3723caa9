#include "serve/presence_text.h"

namespace k58::serve {

std::string_view PresenceText(Presence presence) {
  switch (presence) {
    case Presence::kPresent:
      return "K58 present";
    case Presence::kAbsent:
      break;
    case Presence::kInUse:
      return "K58 is in use by another program";
    case Presence::kNoPermission:
      return "K58 absent: no permission to open it";
    case Presence::kNoSuchPort:
      return "K58 absent: no such port";
  }
  return "K58 absent";
}

}  // namespace k58::serve
