/*
 * Turns parsed --get, --set and list requests into KS property calls on the device or its stream,
 * and turns the answers into text. ParsePropertyAction builds a PropertyAction from one argument.
 * Check asks for basic support on each request, so a refused one stops the batch before anything
 * is sent. Run then executes the requests in order through Get and Set, which size their buffers
 * from the item's layout and all go through Send. List walks the whole catalog with the same
 * calls, and a refused frame-file set is explained by examining the file itself.
 */
#include "apps/capture/property_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/capture/input_files.h"
#include "core/property_tables.h"

namespace capture {

namespace {

// Byte counts of the property buffer sent and of the data buffer received, for one layout.
struct Sizes {
  ULONG property, data;
};
Sizes LayoutSizes(PropertyLayout layout) {
  switch (layout) {
    // Most layouts are one record sent as both the property and the data buffer, so the two sizes
    // are equal.
    case PropertyLayout::kValue: return {sizeof(PropertyValueData), sizeof(PropertyValueData)};
    case PropertyLayout::kRegister: return {sizeof(RegisterAccessData), sizeof(RegisterAccessData)};
    case PropertyLayout::kMotor: return {sizeof(MotorCommandData), sizeof(MotorCommandData)};
    case PropertyLayout::kPath: return {sizeof(FrameFilePathData), sizeof(FrameFilePathData)};
    case PropertyLayout::kDefects: return {sizeof(DefectListData), sizeof(DefectListData)};
    case PropertyLayout::kCaps: return {sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S), sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S)};
    case PropertyLayout::kMode: return {sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S), sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)};
    case PropertyLayout::kActualRate:
      return {sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S), sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S)};
    case PropertyLayout::kFrameRates:
      // The frame-rate answer is a KSMULTIPLE_ITEM header followed by room for seven 64-bit
      // intervals; FormatAnswer prints no more than seven.
      return {sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S), sizeof(KSMULTIPLE_ITEM) + 7 * sizeof(LONGLONG)};
    case PropertyLayout::kFraming: return {sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING)};
    case PropertyLayout::kDropped:
      return {sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S)};
  }
  // Reached only for a value outside the enumeration: a bare KSPROPERTY with no data.
  return {sizeof(KSPROPERTY), 0};
}

// Views the start of the buffer as a T without copying; the buffer must hold at least sizeof(T)
// bytes.
template <typename T>
const T& As(const std::vector<unsigned char>& buffer) {
  return *reinterpret_cast<const T*>(buffer.data());
}
template <typename T>
T& As(std::vector<unsigned char>& buffer) {
  return *reinterpret_cast<T*>(buffer.data());
}

std::string Format(const char* format, long long a, long long b = 0, long long c = 0) {
  // All three numbers are always passed, whatever the format uses; snprintf ignores the extra
  // ones, and text longer than 95 characters is cut.
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// A number in [low, high]; decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, long long low, long long high, long long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 makes strtoll accept 0x hexadecimal and also treat a leading 0 as octal, so "010" is 8.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // errno catches overflow beyond long long, and *end catches trailing text such as "12x".
  if (errno != 0 || *end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Splitting "a,,b" gives "a", "" and "b"; an empty text gives one empty part, which
    // ParseNumber then rejects.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool ParseValue(const std::string& value, PropertyAction* action, std::string* error) {
  const std::string name = ItemName(*action->set, *action->item);
  long long v = 0;
  switch (action->item->layout) {
    case PropertyLayout::kPath:
      // Paths of more than 259 characters, or with an embedded zero byte, are refused here before
      // anything is sent.
      if (value.size() > 259 || value.find('\0') != std::string::npos) {
        *error = name + " takes a path of at most 259 characters";
        return false;
      }
      action->path = value;
      return true;
    case PropertyLayout::kRegister:
    case PropertyLayout::kMotor: {
      const bool motor = action->item->layout == PropertyLayout::kMotor;
      const std::vector<std::string> parts = SplitCommas(value);
      const size_t wanted = motor ? 3 : 4;
      const char* form = motor ? "COMMAND,SUBCOMMAND,ARGUMENT (bytes)" : "ADDRESS[,VALUE[,WIDTH[,DEVICE]]]";
      // A register takes one to four numbers, and the words not given stay zero: "0x10" is address
      // 0x10 with value, width and device 0. A motor command needs exactly three byte values.
      if (parts.size() > wanted || (motor && parts.size() != wanted)) {
        *error = name + " takes " + form + ", not '" + value + "'";
        return false;
      }
      for (size_t i = 0; i < parts.size(); ++i) {
        if (!ParseNumber(parts[i], 0, motor ? 0xFF : 0xFFFFFFFFll, &v)) {
          *error = name + " takes " + form + ", not '" + value + "'";
          return false;
        }
        action->words[i] = static_cast<ULONG>(v);
      }
      action->wordCount = static_cast<ULONG>(parts.size());
      return true;
    }
    default:
      // The range accepts both signed and unsigned 32-bit readings, so -1 and 0xFFFFFFFF both
      // become the word 0xFFFFFFFF.
      if (!ParseNumber(value, -0x80000000ll, 0xFFFFFFFFll, &v)) {
        *error = name + " takes a 32-bit number, not '" + value + "'";
        return false;
      }
      action->words[0] = static_cast<ULONG>(v);
      action->wordCount = 1;
      return true;
  }
}

// returned is the byte count the driver gave before data was padded back to full size. Only the
// frame-rate layout uses it, to tell an empty answer from a filled one.
std::string FormatAnswer(PropertyLayout layout, const std::vector<unsigned char>& data, ULONG returned) {
  switch (layout) {
    case PropertyLayout::kValue: return Format("%lld", As<PropertyValueData>(data).value);
    case PropertyLayout::kRegister: {
      const ULONG v = As<RegisterAccessData>(data).value;
      return Format("0x%llX (%lld)", v, v);
    }
    case PropertyLayout::kPath: {
      const FrameFilePathData& d = As<FrameFilePathData>(data);
      return "\"" + std::string(d.path, strnlen(d.path, sizeof d.path)) + "\"";
    }
    case PropertyLayout::kDefects: {
      const DefectListData& d = As<DefectListData>(data);
      // length is clamped to the pixel buffer before the walk. Each 4-byte entry is two
      // little-endian 16-bit coordinates, so the bytes 05 00 0A 00 print as (5,10). The printed
      // byte count is the unclamped length.
      const ULONG length = d.length <= kDefectListBytes ? d.length : kDefectListBytes;
      std::string text = Format("%lld bytes", d.length);
      for (ULONG at = 0; at + 4 <= length; at += 4)
        text += Format(" (%lld,%lld)", d.pixels[at] | d.pixels[at + 1] << 8, d.pixels[at + 2] | d.pixels[at + 3] << 8);
      return text;
    }
    case PropertyLayout::kCaps: return Format("0x%llX", As<KSPROPERTY_VIDEOCONTROL_CAPS_S>(data).VideoControlCaps);
    case PropertyLayout::kMode: return Format("0x%llX", As<KSPROPERTY_VIDEOCONTROL_MODE_S>(data).Mode);
    case PropertyLayout::kActualRate: {
      const auto& d = As<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(data);
      return Format("actual %lld, largest %lld", d.CurrentActualFrameRate, d.CurrentMaxAvailableFrameRate);
    }
    case PropertyLayout::kFrameRates: {
      const auto& header = As<KSMULTIPLE_ITEM>(data);
      if (returned < sizeof(KSMULTIPLE_ITEM)) return "(none)";
      std::string text = Format("%lld intervals:", header.Count);
      const auto* intervals = reinterpret_cast<const LONGLONG*>(data.data() + sizeof(KSMULTIPLE_ITEM));
      // The buffer holds at most seven intervals, whatever Count says.
      for (ULONG i = 0; i < header.Count && i < 7; ++i) text += Format(" %lld", intervals[i]);
      return text;
    }
    case PropertyLayout::kFraming: {
      const auto& f = As<KSALLOCATOR_FRAMING>(data);
      return Format("flags 0x%08llX, frames %lld, frame size %lld", f.RequirementsFlags, f.Frames, f.FrameSize);
    }
    case PropertyLayout::kDropped: {
      const auto& d = As<KSPROPERTY_DROPPEDFRAMES_CURRENT_S>(data);
      return Format("picture %lld, dropped %lld, average size %lld", d.PictureNumber, d.DropCount, d.AverageFrameSize);
    }
    // The motor layout has no text form and prints as "?".
    case PropertyLayout::kMotor: break;
  }
  return "?";
}

std::string AccessText(ULONG flags) {
  const bool get = flags & KSPROPERTY_TYPE_GET, set = flags & KSPROPERTY_TYPE_SET;
  return get && set ? "get,set" : get ? "get" : set ? "set" : "none";
}

std::string Guid(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

constexpr const char* kStreamOnlyHint = "give --frames N and --properties-at-frame K to send it before frame K";

}  // namespace

std::string StatusText(NTSTATUS status) {
  struct Name {
    NTSTATUS status;
    const char* text;
  };
  static const Name kNames[] = {{STATUS_SUCCESS, "success"},
                                {STATUS_UNSUCCESSFUL, "unsuccessful"},
                                {STATUS_INVALID_PARAMETER, "invalid parameter"},
                                {STATUS_NOT_FOUND, "not found"},
                                {STATUS_NOT_SUPPORTED, "not supported"},
                                {STATUS_NOT_IMPLEMENTED, "not implemented"},
                                {STATUS_BUFFER_TOO_SMALL, "buffer too small"},
                                {STATUS_BUFFER_OVERFLOW, "buffer overflow"},
                                {STATUS_IO_TIMEOUT, "timed out"}};
  std::string text = "error";
  for (const Name& n : kNames) {
    // A status not in the table prints as "error" followed by its code.
    if (n.status == status) text = n.text;
  }
  // Casting to ULONG first keeps a negative NTSTATUS to eight hex digits instead of sign-extending
  // it to sixteen.
  return text + Format(" (0x%08llX)", static_cast<ULONG>(status));
}

bool ParsePropertyAction(PropertyAction::Kind kind, const std::string& argument, PropertyAction* action,
                         std::string* error) {
  *action = PropertyAction{};
  action->kind = kind;
  action->text = argument;
  const size_t equals = argument.find('=');
  if (kind == PropertyAction::kSet && equals == std::string::npos) {
    *error = "--set needs SET.ITEM=VALUE, not '" + argument + "'";
    return false;
  }
  if (kind == PropertyAction::kGet && equals != std::string::npos) {
    *error = "--get takes SET.ITEM without a value, not '" + argument + "'";
    return false;
  }
  // For --get, equals is npos, so substr takes the whole argument.
  if (!FindCatalogItem(argument.substr(0, equals), &action->set, &action->item, error)) return false;
  return kind != PropertyAction::kSet || ParseValue(argument.substr(equals + 1), action, error);
}

NTSTATUS PropertyClient::Send(const CatalogSet& set, const CatalogItem& item, ULONG flags,
                              std::vector<unsigned char>& property, std::vector<unsigned char>& data) {
  // The KSPROPERTY header fills the start of every property buffer. Get and Set build the rest of
  // the record, and Send writes the set, id and flags last.
  KSPROPERTY& p = As<KSPROPERTY>(property);
  p.Set = *set.guid;
  p.Id = item.id;
  p.Flags = flags;
  ULONG returned = 0;
  // An empty data buffer is passed as null rather than as a pointer to nothing.
  const NTSTATUS status = device_.Property(set.stream, property.data(), static_cast<ULONG>(property.size()),
                                           data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()),
                                           &returned);
  // data shrinks to the byte count the driver reports, so callers read its size as the answer's
  // length; it is never grown here.
  if (returned < data.size()) data.resize(returned);
  return status;
}

bool PropertyClient::Access(const CatalogSet& set, const CatalogItem& item, ULONG* flags) {
  std::vector<unsigned char> property(sizeof(KSPROPERTY)), data(sizeof(ULONG));
  // Basic support answered into a ULONG buffer gives the access flags; an answer shorter than a
  // ULONG counts as not served.
  if (!NT_SUCCESS(Send(set, item, KSPROPERTY_TYPE_BASICSUPPORT, property, data)) || data.size() < sizeof(ULONG))
    return false;
  *flags = As<ULONG>(data);
  // Clears any access the tables advertise but the handler refuses, using the catalog's getRefused
  // and setRefused marks.
  if (item.getRefused) *flags &= ~ULONG(KSPROPERTY_TYPE_GET);
  if (item.setRefused) *flags &= ~ULONG(KSPROPERTY_TYPE_SET);
  return true;
}

std::string PropertyClient::Range(const CatalogSet& set, const CatalogItem& item) {
  // The 512-byte buffer receives the full description: a KSPROPERTY_DESCRIPTION followed by member
  // lists, each a KSPROPERTY_MEMBERSHEADER followed by its members.
  std::vector<unsigned char> property(sizeof(KSPROPERTY)), data(512);
  if (!NT_SUCCESS(Send(set, item, KSPROPERTY_TYPE_BASICSUPPORT, property, data)) ||
      data.size() < sizeof(KSPROPERTY_DESCRIPTION))
    return std::string();
  const auto& description = As<KSPROPERTY_DESCRIPTION>(data);
  std::string text;
  size_t at = sizeof(KSPROPERTY_DESCRIPTION);
  for (ULONG m = 0; m < description.MembersListCount && at + sizeof(KSPROPERTY_MEMBERSHEADER) <= data.size(); ++m) {
    const auto* header = reinterpret_cast<const KSPROPERTY_MEMBERSHEADER*>(data.data() + at);
    at += sizeof(KSPROPERTY_MEMBERSHEADER);
    const size_t bytes = size_t(header->MembersSize) * header->MembersCount;
    // Each step checks that the header and its members lie inside what was returned, and stops at
    // the first list that does not fit.
    if (at + bytes > data.size()) break;
    // Only a stepped LONG range and a LONG default are printed. For example, -64..64 step 1 with
    // default 0 gives "range -64..64 step 1, default 0".
    if (header->MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES && header->MembersSize == sizeof(KSPROPERTY_STEPPING_LONG)) {
      const auto* s = reinterpret_cast<const KSPROPERTY_STEPPING_LONG*>(data.data() + at);
      text += Format("range %lld..%lld step %lld", s->Bounds.SignedMinimum, s->Bounds.SignedMaximum, s->SteppingDelta);
    } else if (header->MembersFlags == KSPROPERTY_MEMBER_VALUES && (header->Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) &&
               header->MembersSize == sizeof(LONG)) {
      text += Format(", default %lld", *reinterpret_cast<const LONG*>(data.data() + at));
    }
    at += bytes;
  }
  return text;
}

NTSTATUS PropertyClient::Get(const CatalogSet& set, const CatalogItem& item, std::string* value) {
  const Sizes sizes = LayoutSizes(item.layout);
  std::vector<unsigned char> property(sizes.property), data(sizes.data);
  // Frame rates are asked for one size, the client's width and height.
  if (item.layout == PropertyLayout::kFrameRates) {
    auto& p = As<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(property);
    p.Dimensions.cx = width_;
    p.Dimensions.cy = height_;
  }
  // A record item carries the same record as property and data, as applications send it.
  if (sizes.property == sizes.data) data = property;
  const NTSTATUS status = Send(set, item, KSPROPERTY_TYPE_GET, property, data);
  if (NT_SUCCESS(status)) {
    // The answer's length is kept before data is padded back to the layout size. FormatAnswer then
    // reads a full-size record yet still knows how much was answered; bytes Send cut off read back
    // as zeros.
    const ULONG returned = static_cast<ULONG>(data.size());
    data.resize(sizes.data);
    *value = FormatAnswer(item.layout, data, returned);
  }
  return status;
}

NTSTATUS PropertyClient::Set(const PropertyAction& action) {
  const Sizes sizes = LayoutSizes(action.item->layout);
  std::vector<unsigned char> property(sizes.property);
  // Fills the record behind the KSPROPERTY from the parsed words; any word the parse did not set
  // is zero.
  switch (action.item->layout) {
    case PropertyLayout::kRegister: {
      auto& r = As<RegisterAccessData>(property);
      r.address = action.words[0];
      r.value = action.words[1];
      r.width = action.words[2];
      r.device = action.words[3];
      break;
    }
    case PropertyLayout::kMotor: {
      auto& m = As<MotorCommandData>(property);
      m.command = static_cast<UCHAR>(action.words[0]);
      m.subCommand = static_cast<UCHAR>(action.words[1]);
      m.argument = static_cast<UCHAR>(action.words[2]);
      break;
    }
    case PropertyLayout::kPath:
      // The vector is zero-filled, so the copied path keeps a terminator after it; ParseValue has
      // already limited its length to 259 characters.
      std::memcpy(As<FrameFilePathData>(property).path, action.path.data(), action.path.size());
      break;
    case PropertyLayout::kMode: As<KSPROPERTY_VIDEOCONTROL_MODE_S>(property).Mode = action.words[0]; break;
    default:
      // Every other settable record holds its value right behind the KSPROPERTY.
      if (property.size() >= sizeof(KSPROPERTY) + sizeof(ULONG))
        std::memcpy(property.data() + sizeof(KSPROPERTY), &action.words[0], sizeof(ULONG));
      break;
  }
  As<KSPROPERTY>(property).Flags = KSPROPERTY_TYPE_SET;
  // The data buffer starts as a copy of the filled record, padded or cut to the data size, as Get
  // does for record items.
  std::vector<unsigned char> data = property;
  data.resize(sizes.data);
  return Send(*action.set, *action.item, KSPROPERTY_TYPE_SET, property, data);
}

bool PropertyClient::Check(const std::vector<PropertyAction>& actions, std::string* error) {
  for (const PropertyAction& action : actions) {
    if (action.kind == PropertyAction::kList) continue;
    const std::string name = ItemName(*action.set, *action.item);
    ULONG flags = 0;
    if (!Access(*action.set, *action.item, &flags)) {
      *error = "the driver does not serve " + name;
      return false;
    }
    const ULONG wanted = action.kind == PropertyAction::kGet ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
    if ((flags & wanted) == 0) {
      *error = name + (wanted == KSPROPERTY_TYPE_GET ? " cannot be read" : " is read-only");
      return false;
    }
    // Stream sets are refused unless the requests run during a capture, as set through
    // SetDuringStream.
    if (action.set->stream && !duringStream_) {
      *error = name + " is a property of the video stream, answered only while it runs: " + kStreamOnlyHint;
      return false;
    }
  }
  return true;
}

bool PropertyClient::Run(const std::vector<PropertyAction>& actions, std::string* out, std::string* error) {
  // The whole batch is checked first, so an unsupported or read-only item fails before any request
  // is sent. A send that fails later still ends the run with the earlier sets applied.
  if (!Check(actions, error)) return false;
  for (const PropertyAction& action : actions) {
    if (action.kind == PropertyAction::kList) {
      *out += List();
      continue;
    }
    const std::string name = ItemName(*action.set, *action.item);
    std::string value;
    // A successful get prints "set.item = value" and a set echoes its argument as given; the first
    // failure ends the run with its status text.
    const NTSTATUS status = action.kind == PropertyAction::kGet ? Get(*action.set, *action.item, &value) : Set(action);
    if (!NT_SUCCESS(status)) {
      *error = (action.kind == PropertyAction::kGet ? "get " : "set ") + action.text + " failed: " + StatusText(status);
      // The driver answers a refused frame file with one status; the tool can look at the file.
      if (action.kind == PropertyAction::kSet && action.item->layout == PropertyLayout::kPath) {
        const std::string why = ExplainFrameFileRefusal(action.path, filesFolder_);
        if (!why.empty()) *error += ": " + why;
      }
      return false;
    }
    *out += action.kind == PropertyAction::kGet ? name + " = " + value + "\n" : "set " + action.text + "\n";
  }
  return true;
}

std::string PropertyClient::List() {
  std::string out;
  for (ULONG s = 0; s < CatalogSetCount(); ++s) {
    const CatalogSet& set = CatalogSets()[s];
    out += std::string(set.name) + " {" + Guid(*set.guid) + "}" + (set.stream ? " (stream)" : "") + "\n";
    for (ULONG i = 0; i < set.itemCount; ++i) {
      const CatalogItem& item = set.items[i];
      char line[64];
      // The name is padded to 32 columns and the line is cut at 63 characters; the access word is
      // appended into the same buffer below.
      std::snprintf(line, sizeof line, "  %-32s ", ItemName(set, item).c_str());
      ULONG flags = 0;
      if (!Access(set, item, &flags)) {
        out += line + std::string("not served\n");
        continue;
      }
      std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), "%-8s ", AccessText(flags).c_str());
      std::string value = "-";
      // Readable stream items are not queried outside a capture; a hint is shown in their place.
      if ((flags & KSPROPERTY_TYPE_GET) && set.stream && !duringStream_) {
        value = std::string("(only while the stream runs: ") + kStreamOnlyHint + ")";
      } else if (flags & KSPROPERTY_TYPE_GET) {
        const NTSTATUS status = Get(set, item, &value);
        // A failed read is shown in the listing instead of ending it.
        if (!NT_SUCCESS(status)) value = "(" + StatusText(status) + ")";
      }
      const std::string range = Range(set, item);
      out += line + value + (range.empty() ? "" : "  [" + range + "]") + "\n";
    }
  }
  return out;
}

}  // namespace capture
