// The JSON and diagnostic writers of every record. Each record lists its fields once, in
// its `visit` member, in the order they are written, and both writers walk that list.
// Tagged unions are std::variant families whose alternatives carry their tag (`kTag`) and
// diagnostic name (`kName`).
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <concepts>

#include "base/quoted.hpp"
#include "base/str_cat.hpp"
#include "records/account.hpp"
#include "records/core_error.hpp"
#include "records/event.hpp"
#include "records/launcher_update.hpp"
#include "records/results.hpp"
#include "records/status.hpp"

namespace orv {

// These words are the JSON values, and the diagnostic text is derived from them by raising the
// first letter, so changing one changes both outputs.
std::string_view to_string(Phase phase) {
  switch (phase) {
    case Phase::kIdle:
      return "idle";
    case Phase::kChecking:
      return "checking";
    case Phase::kDownloading:
      return "downloading";
    case Phase::kInstalling:
      return "installing";
    case Phase::kRepairing:
      return "repairing";
    case Phase::kReady:
      return "ready";
  }
  // Reached only by a value that is none of the enumerators. Without a default label in the
  // switch, a compiler can warn when a new enumerator has no case.
  return "idle";
}

// Words are joined by underscores for JSON; upper_camel turns them into the diagnostic form,
// "timed_out" into "TimedOut".
std::string_view to_string(NetCause cause) {
  switch (cause) {
    case NetCause::kUnreachable:
      return "unreachable";
    case NetCause::kTimedOut:
      return "timed_out";
    case NetCause::kDropped:
      return "dropped";
    case NetCause::kRefused:
      return "refused";
    case NetCause::kNotFound:
      return "not_found";
    case NetCause::kDamaged:
      return "damaged";
  }
  return "unreachable";
}

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

// Whatever is not kEmpty reads "existing", so a third kind would need a branch of its own here.
std::string_view to_string(FolderMoveKind kind) {
  return kind == FolderMoveKind::kEmpty ? "empty" : "existing";
}

// Both this enum and RepairAction have names of several words, so their diagnostic form goes
// through upper_camel rather than capitalised.
std::string_view to_string(RepairProblem problem) {
  switch (problem) {
    case RepairProblem::kMissing:
      return "missing";
    case RepairProblem::kWrongSize:
      return "wrong_size";
    case RepairProblem::kWrongContent:
      return "wrong_content";
    case RepairProblem::kUnreadable:
      return "unreadable";
    case RepairProblem::kExtra:
      return "extra";
  }
  return "missing";
}

std::string_view to_string(RepairAction action) {
  switch (action) {
    case RepairAction::kRestoredFromStore:
      return "restored_from_store";
    case RepairAction::kFetchedAgain:
      return "fetched_again";
    case RepairAction::kRemoved:
      return "removed";
  }
  return "restored_from_store";
}

namespace {

// Diagnostic names of the plain enums: the JSON text with its first letter in capitals.
std::string capitalised(std::string_view text) {
  std::string out(text);
  // ASCII letters only: 'i' is 105, less 32 is 73, 'I', so "idle" becomes "Idle". Empty text, a
  // digit or a capital passes unchanged.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Marks a type as a record by its kName. The constraint keeps the record overloads below from
// taking enums, strings or numbers, which have none.
template <class T>
concept Record = requires {
  T::kName;
};

template <class T>
concept TaggedRecord = Record<T> && requires {
  T::kTag;
};

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

// The key that carries a family's tag: "kind" for most, "event" and "state" for two.
template <class Family>
constexpr std::string_view kTagKey = "kind";
// A specialisation has to stand before the first use of the family's key, so keep these above the
// writers.
template <>
constexpr std::string_view kTagKey<Event> = "event";
// The same key that event::LauncherUpdate passes to visit_tagged, so the state looks alike whether
// written alone or inside an event.
template <>
constexpr std::string_view kTagKey<LauncherUpdateState> = "state";

// ---- JSON ----

boost::json::value json_of(std::string_view text) { return boost::json::string(text); }
boost::json::value json_of(const std::string& text) { return boost::json::string(text); }
// A string literal passed to json_of would land here, because a pointer converts to bool before a
// string_view is considered. Pass a std::string or std::string_view.
boost::json::value json_of(bool value) { return value; }
// There is one overload per integer type the records use. A std::int64_t matches none of them
// exactly and is ambiguous, so a field of that type needs its own overload.
boost::json::value json_of(std::uint64_t value) { return value; }
boost::json::value json_of(std::uint32_t value) { return value; }
boost::json::value json_of(std::int32_t value) { return value; }
// A scoped enum does not convert to a number, so a new enum in a record needs an overload here and
// one of diag, or its record does not compile.
boost::json::value json_of(Phase value) { return json_of(to_string(value)); }
boost::json::value json_of(LogLevel value) { return json_of(to_string(value)); }
boost::json::value json_of(NetCause value) { return json_of(to_string(value)); }
boost::json::value json_of(FolderMoveKind value) { return json_of(to_string(value)); }
boost::json::value json_of(RepairProblem value) { return json_of(to_string(value)); }
boost::json::value json_of(RepairAction value) { return json_of(to_string(value)); }
// Declared ahead of their bodies because they call one another for nested values, such as a vector
// of records with optional fields. Lookup by argument type does not reach into this unnamed
// namespace, so only overloads declared above a template's body are found.
template <class T>
boost::json::value json_of(const std::optional<T>& value);
template <Record R>
boost::json::value json_of(const R& record);
template <class T>
boost::json::value json_of(const std::vector<T>& items);
template <class... A>
boost::json::value json_of(const std::variant<A...>& family);

// The visitor that turns a record's field list into members of a JSON object. It refers to the
// caller's object, so a record that hands the visitor on to an inner record writes both sets of
// fields side by side.
struct JsonFields {
  boost::json::object& out;
  template <class T>
  void operator()(std::string_view key, const T& value) {
    // emplace leaves an existing key alone: should two fields share a key, the first one written
    // stays. The tag goes in first, so a field cannot replace it.
    out.emplace(key, json_of(value));
  }
};

// Keeps the order of the items; an empty vector gives [] and not null.
template <class T>
boost::json::value json_of(const std::vector<T>& items) {
  boost::json::array out;
  for (const auto& item : items) out.push_back(json_of(item));
  return out;
}

template <class T>
boost::json::value json_of(const std::optional<T>& value) {
  // An absent value is written as null and its key stays: a GameExited without a code has
  // "code":null.
  if (!value) return nullptr;
  return json_of(*value);
}

// The members come out in the order visit names them, since a Boost.JSON object keeps the order of
// insertion.
template <Record R>
boost::json::value json_of(const R& record) {
  boost::json::object out;
  JsonFields fields{out};
  record.visit(fields);
  return out;
}

// Writes the tag and the alternative's own fields into one flat object: GameStarted with release
// "r1" and pid 7 gives {"event":"game_started","release":"r1","pid":7}. A family that is a field
// of a record becomes a nested object instead, as the blocker under "detail" in error::Blocked.
template <class... A>
boost::json::value json_of(const std::variant<A...>& family) {
  boost::json::object out;
  JsonFields fields{out};
  event::visit_tagged(fields, kTagKey<std::variant<A...>>, family);
  return out;
}

// ---- Diagnostic text ----

void diag(std::string& out, std::string_view text) { append_quoted(out, text); }
void diag(std::string& out, const std::string& text) { diag(out, std::string_view(text)); }
void diag(std::string& out, bool value) { out += value ? "true" : "false"; }
void diag(std::string& out, std::uint64_t value) { out += str_cat(value); }
void diag(std::string& out, std::uint32_t value) { out += str_cat(value); }
void diag(std::string& out, std::int32_t value) { out += str_cat(value); }
// Enough for enums whose names are single words; a name with an underscore would keep it.
void diag(std::string& out, Phase value) { out += capitalised(to_string(value)); }
void diag(std::string& out, LogLevel value) { out += capitalised(to_string(value)); }
void diag(std::string& out, FolderMoveKind value) { out += capitalised(to_string(value)); }
// "wrong_content" as "WrongContent".
std::string upper_camel(std::string_view text) {
  std::string out;
  // True where the next letter begins a word, which includes the very first one.
  bool start = true;
  for (const char c : text) {
    // The underscore itself is dropped and only marks the letter after it: from "not_found" come
    // "N", "ot", then "F", "ound".
    if (c == '_') {
      start = true;
      continue;
    }
    out += start ? capitalised(std::string_view(&c, 1)) : std::string(1, c);
    start = false;
  }
  return out;
}
void diag(std::string& out, RepairProblem value) { out += upper_camel(to_string(value)); }
void diag(std::string& out, RepairAction value) { out += upper_camel(to_string(value)); }
void diag(std::string& out, NetCause value) { out += upper_camel(to_string(value)); }
// Declared first for the same reason as the json_of templates: the bodies below call each other.
template <class T>
void diag(std::string& out, const std::optional<T>& value);
template <Record R>
void diag(std::string& out, const R& record);
template <class T>
void diag(std::string& out, const std::vector<T>& items);
template <class... A>
void diag(std::string& out, const std::variant<A...>& family);

// The visitor for diagnostic text. It opens the brace with the first field, so a record without
// fields gets no braces at all. Its user must call close() after the visit, or the closing brace
// is missing.
struct DiagFields {
  std::string& out;
  bool first = true;
  template <class T>
  void operator()(std::string_view key, const T& value) {
    out += first ? " { " : ", ";
    first = false;
    out += key;
    out += ": ";
    diag(out, value);
  }
  void close() {
    // Closes only what a field has opened: error::Busy ends as Busy { detail: "..." }, while
    // error::GameRunning stays GameRunning.
    if (!first) out += " }";
  }
};

// Items are separated by a comma and a space, and an empty vector gives [].
template <class T>
void diag(std::string& out, const std::vector<T>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    diag(out, items[i]);
  }
  out.push_back(']');
}

// Keeps absent and empty apart: no value is None, an empty string is an empty quoted text inside
// Some( and ).
template <class T>
void diag(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  diag(out, *value);
  out.push_back(')');
}

// The name comes from the outer record even where visit passes on to an inner one:
// event::StatusChanged starts with "Status" and lists the fields of the Status it holds.
template <Record R>
void diag(std::string& out, const R& record) {
  out += R::kName;
  DiagFields fields{out};
  record.visit(fields);
  fields.close();
}

// Unlike the JSON form, this writes no tag of its own; the kName of the alternative tells which
// one it is.
template <class... A>
void diag(std::string& out, const std::variant<A...>& family) {
  std::visit([&](const auto& alt) { diag(out, alt); }, family);
}

template <class T>
std::string diagnostic(const T& value) {
  std::string out;
  diag(out, value);
  return out;
}

}  // namespace

// The public functions from here on pick the template for their type. The templates are local to
// this file, so a new record needs an entry here before other files can write it.
boost::json::value to_json_value(const Status& status) { return json_of(status); }
boost::json::value to_json_value(const Progress& progress) { return json_of(progress); }
boost::json::value to_json_value(const Blocker& blocker) { return json_of(blocker); }
boost::json::value to_json_value(const Notice& notice) { return json_of(notice); }
boost::json::value to_json_value(const Event& event) { return json_of(event); }
boost::json::value to_json_value(const CoreError& error) { return json_of(error); }
boost::json::value to_json_value(const UpdateOutcome& outcome) { return json_of(outcome); }
boost::json::value to_json_value(const RepairReport& report) { return json_of(report); }
// No move gives the JSON value null, which readers can tell from an object.
boost::json::value to_json_value(const std::optional<FolderMove>& move) { return json_of(move); }
boost::json::value to_json_value(const FolderCheck& check) { return json_of(check); }
boost::json::value to_json_value(const std::optional<SpacePlan>& plan) { return json_of(plan); }
boost::json::value to_json_value(const TrustRecord& trust) { return json_of(trust); }
boost::json::value to_json_value(const AccountRecord& account) { return json_of(account); }
boost::json::value to_json_value(const LoginError& error) { return json_of(error); }
boost::json::value to_json_value(const LauncherUpdateState& state) { return json_of(state); }

std::string to_diagnostic(const Status& status) { return diagnostic(status); }
std::string to_diagnostic(const Progress& progress) { return diagnostic(progress); }
std::string to_diagnostic(const Blocker& blocker) { return diagnostic(blocker); }
std::string to_diagnostic(const Notice& notice) { return diagnostic(notice); }
std::string to_diagnostic(const Event& event) { return diagnostic(event); }
std::string to_diagnostic(const CoreError& error) { return diagnostic(error); }
std::string to_diagnostic(const UpdateOutcome& outcome) { return diagnostic(outcome); }
std::string to_diagnostic(const RepairReport& report) { return diagnostic(report); }
std::string to_diagnostic(const RepairedFile& file) { return diagnostic(file); }
std::string to_diagnostic(const FolderMove& move) { return diagnostic(move); }
// Gives "None" or the move inside "Some(...)", where the overload above writes the move bare.
std::string to_diagnostic(const std::optional<FolderMove>& move) { return diagnostic(move); }
std::string to_diagnostic(const FolderCheck& check) { return diagnostic(check); }
std::string to_diagnostic(const SpacePlan& plan) { return diagnostic(plan); }
std::string to_diagnostic(const TrustRecord& trust) { return diagnostic(trust); }
std::string to_diagnostic(const AccountRecord& account) { return diagnostic(account); }
std::string to_diagnostic(const LoginError& error) { return diagnostic(error); }
std::string to_diagnostic(const LauncherUpdateState& state) { return diagnostic(state); }

// Picks the sentence by the alternative held. Display needs a call operator for each alternative,
// or std::visit does not compile, so a new error cannot be left without a text.
std::string display(const CoreError& error) {
  struct Display {
    std::string operator()(const error::Blocked& e) const {
      // The blocker has fields of its own, so it is shown in its diagnostic form, names and braces
      // included.
      return str_cat("blocked: ", to_diagnostic(e.blocker));
    }
    std::string operator()(const error::Busy& e) const { return str_cat("busy: ", e.detail); }
    std::string operator()(const error::NothingInstalled&) const { return "no release installed"; }
    std::string operator()(const error::GameRunning&) const { return "the game is running"; }
    // Has no prefix, so the detail must read as a full message by itself.
    std::string operator()(const error::Io& e) const { return e.detail; }
    std::string operator()(const error::Refused& e) const { return str_cat("refused: ", e.detail); }
  };
  return std::visit(Display{}, error);
}

// Built like the display of CoreError. Four of the alternatives put their detail after a fixed
// prefix; Expired has none to add.
std::string display(const LoginError& error) {
  struct Display {
    std::string operator()(const login_error::Rejected& e) const {
      return str_cat("login refused: ", e.detail);
    }
    std::string operator()(const login_error::Expired&) const { return "launcher login expired"; }
    std::string operator()(const login_error::Offline& e) const {
      return str_cat("website unreachable: ", e.detail);
    }
    std::string operator()(const login_error::Server& e) const {
      return str_cat("website error: ", e.detail);
    }
    std::string operator()(const login_error::Store& e) const {
      return str_cat("credential store: ", e.detail);
    }
  };
  return std::visit(Display{}, error);
}

Blocker blocker_from_os(std::string_view context, const OsError& error) {
  // The context and the system's text are dropped here: a full disk is told by its type alone. The
  // system's error names no amount of space, so the fields keep their initial values.
  if (error.is(OsErrorKind::kDiskFull)) return blocker::DiskFull{};
  // With the context "write state.json" and the system text "access denied" the message is "write
  // state.json: access denied".
  return blocker::LocalError{str_cat(context, ": ", error.text)};
}

// The result is Blocked for whatever error comes in, never Io; the kind of the error only decides
// which blocker is inside.
CoreError core_error_from_os(std::string_view context, const OsError& error) {
  return error::Blocked{blocker_from_os(context, error)};
}

// ---- JSON text ----

namespace {
// Serialises what to_json_value returns, so the text and the value form of a record cannot drift
// apart.
template <class R>
std::string json_text(const R& record) {
  return json::serialize(to_json_value(record));
}
}  // namespace

std::string to_json(const Status& record) { return json_text(record); }
std::string to_json(const Progress& record) { return json_text(record); }
std::string to_json(const Blocker& record) { return json_text(record); }
std::string to_json(const Notice& record) { return json_text(record); }
std::string to_json(const AccountRecord& record) { return json_text(record); }
std::string to_json(const LoginError& record) { return json_text(record); }
std::string to_json(const LauncherUpdateState& record) { return json_text(record); }
std::string to_json(const Event& record) { return json_text(record); }
std::string to_json(const CoreError& record) { return json_text(record); }
std::string to_json(const UpdateOutcome& record) { return json_text(record); }
std::string to_json(const RepairReport& record) { return json_text(record); }
// No move serialises to the text null, not to an empty string; the space plan below behaves the
// same way.
std::string to_json(const std::optional<FolderMove>& record) { return json_text(record); }
std::string to_json(const FolderCheck& record) { return json_text(record); }
std::string to_json(const std::optional<SpacePlan>& record) { return json_text(record); }
std::string to_json(const TrustRecord& record) { return json_text(record); }

}  // namespace orv
