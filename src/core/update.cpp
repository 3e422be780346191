/*
 * Brings the game folder to the release that the signed pointer names. The pointer is fetched,
 * verified and accepted, the matching manifest obtained, the content fetched and the release
 * folder built; then the state is switched to it, or the release is only staged while the game
 * runs. Installing, planning and the trust query share accept_pointer, which runs under the work
 * lock and saves the sequence number that later pointers are checked against. Changes of the
 * current release go through switch_to, also when apply_staged finishes a staged one. Progress and
 * blockers reach the player through publish_status, with the closing status published by update.
 */
#include "core/update.hpp"

#include <algorithm>
#include <set>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "base/time_text.hpp"
#include "core/chunked_fetch.hpp"
#include "core/garbage_collection.hpp"
#include "core/repair.hpp"
#include "net/fetcher.hpp"
#include "net/pack_transfer.hpp"
#include "store/blob_store.hpp"
#include "verify/keys.hpp"
#include "verify/pointer.hpp"

namespace orv {

namespace {

// Decides between the two blockers of download_manifest: Offline is reported only when each failed
// attempt ended in one of these errors.
bool is_connection_error(const NetError& error) {
  return std::holds_alternative<net_error::Unreachable>(error) ||
         std::holds_alternative<net_error::Stalled>(error) ||
         std::holds_alternative<net_error::Dropped>(error);
}

// The server did respond, if only to refuse. fetch_pointer sorts its errors by this, and a single
// answer is enough to make it report ServerError rather than Offline.
bool is_answer(const NetError& error) {
  return std::holds_alternative<net_error::NotFound>(error) ||
         std::holds_alternative<net_error::HttpStatus>(error);
}

// An empty list gives an empty string; "a" and "b" with the separator "; " give "a; b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::filesystem::path manifest_file(const OpenFolder& folder, std::string_view release) {
  return folder.game_folder() / "manifests" / str_cat(release, ".json");
}

// Downloads and validates the manifest, rotating over the mirrors with back-off. A mirror
// that lacks it is asked again in its turn: a manifest can appear on a mirror late.
std::expected<std::pair<Manifest, std::string>, Blocker> download_manifest(
    OpenFolder& folder, const VerifiedPointer& verified, const std::vector<std::string>& mirrors) {
  const Pointer& pointer = verified.pointer;
  const FetchEnv env = folder.fetch_env();
  std::string last_failure;
  NetCause cause = NetCause::kUnreachable;
  // Once false it stays false, while last_failure and cause are overwritten by each failed
  // attempt. Unreachable, then NotFound, then Unreachable therefore ends as ServerError, with the
  // text and cause of the third attempt.
  bool only_connection_errors = true;
  std::optional<std::pair<Manifest, std::string>> found;
  const auto one = [&](std::size_t mirror, std::uint32_t) -> AttemptEnd {
    const std::string url = str_cat(mirrors[mirror], "releases/", pointer.release, ".json");
    auto bytes = fetch_small(folder.http(), url, kManifestBodyLimit, env.settings.manifest_timeout);
    if (!bytes) {
      only_connection_errors = only_connection_errors && is_connection_error(bytes.error());
      last_failure = str_cat(url, ": ", to_text(bytes.error()));
      cause = cause_of(bytes.error());
      return AttemptEnd::kFailed;
    }
    // Validated inside the attempt, so that a damaged or wrong manifest counts as a failed attempt
    // and the rotation goes on instead of ending the update.
    auto manifest = validate_manifest(*bytes, pointer.manifest_sha256, pointer.release);
    if (!manifest) {
      only_connection_errors = false;
      last_failure = str_cat(url, ": ", display(manifest.error()));
      cause = NetCause::kDamaged;
      return AttemptEnd::kFailed;
    }
    // The raw bytes are kept beside the parsed manifest because the caller stores them unchanged:
    // the pointer's SHA-256 is checked against these bytes again when the stored file is read next
    // time.
    found.emplace(std::move(*manifest), std::move(*bytes));
    return AttemptEnd::kDone;
  };
  if (run_attempts(env.settings, env.pause, mirrors.size(), one) == RetryEnd::kDone && found) {
    return std::move(*found);
  }
  if (only_connection_errors) return std::unexpected(blocker::Offline{last_failure, cause});
  return std::unexpected(blocker::ServerError{str_cat("manifest: ", last_failure), cause});
}

// The manifest from "manifests" when it still matches the pointer, else from the mirrors
// (and then stored).
std::expected<Manifest, CoreError> obtain_manifest(OpenFolder& folder,
                                                   const VerifiedPointer& verified,
                                                   const std::vector<std::string>& mirrors) {
  const Pointer& pointer = verified.pointer;
  const auto path = manifest_file(folder, pointer.release);
  // Notes in the state which manifest hash belongs to the release. Both ways of obtaining the
  // manifest use it, each only once a matching file is in place.
  auto record = [&]() -> std::expected<void, CoreError> {
    return folder.update_state(
        [&](State& s) { s.manifests[pointer.release] = pointer.manifest_sha256; });
  };
  // Read without following a link: a stored manifest is the game folder's own file.
  std::optional<std::string> stored;
  if (auto data = folder.platform().open_subtree(folder.game_folder())) {
    auto bytes =
        (*data)->read_file(str_cat("manifests/", pointer.release, ".json"), kManifestBodyLimit);
    if (bytes) stored = std::move(*bytes);
  }
  // A stored copy that is absent, unreadable or no longer matches the pointer's hash is no error:
  // control falls through to the download, which replaces it.
  if (stored) {
    if (auto manifest = validate_manifest(*stored, pointer.manifest_sha256, pointer.release)) {
      // The state may have lost its entry (a damaged "state.json" starts afresh) while the
      // file survived: without it the local copy could never be trusted again by play,
      // repair or a move.
      const State state = folder.state();
      const auto entry = state.manifests.find(pointer.release);
      if (entry == state.manifests.end() || entry->second != pointer.manifest_sha256) {
        RETURN_IF_ERROR(record());
      }
      return std::move(*manifest);
    }
  }
  auto downloaded = download_manifest(folder, verified, mirrors);
  if (!downloaded) return std::unexpected(error::Blocked{downloaded.error()});
  auto& [manifest, bytes] = *downloaded;
  const auto temp = folder.game_folder() / "manifests" / str_cat(pointer.release, ".tmp~");
  if (auto written = folder.platform().replace_file(path, temp, bytes); !written) {
    return std::unexpected(core_error_from_os("write manifest", written.error()));
  }
  // Recorded after the file is written. A stop between the two leaves a file without an entry,
  // which the branch for stored copies mends on the next run; the other order could leave an entry
  // with no file behind it.
  RETURN_IF_ERROR(record());
  // The move is needed: `manifest` is a structured binding into `downloaded`, so naming it alone
  // would copy the whole manifest.
  return std::move(manifest);
}

// Why an update stops at the pointer: an error, or an expired pointer, which is an outcome.
using PointerStop = std::variant<CoreError, outcome::Stale>;

// The signed pointer fetched, checked and accepted: its sequence number and mirrors kept
// and its release published as available. Caller holds the work lock.
std::expected<VerifiedPointer, PointerStop> accept_pointer(OpenFolder& folder) {
  const auto fail = [](CoreError error) { return std::unexpected(PointerStop(std::move(error))); };
  auto files = fetch_pointer(folder);
  if (!files) return fail(error::Blocked{files.error()});
  // The saved sequence number is what the pointer is checked against. With 7 saved, an older
  // pointer is refused as replayed, while number 7 itself is accepted again, as repeated checks of
  // an unchanged pointer need.
  const State before = folder.state();
  auto verified = verify_pointer(files->pointer, files->signature, embedded_keys(),
                                 folder.config().channel, folder.unix_seconds(), before.seq);
  if (!verified) {
    const TrustError& e = verified.error();
    if (const auto* bad = std::get_if<trust_error::Signature>(&e)) {
      return fail(error::Blocked{blocker::SignatureInvalid{bad->message}});
    }
    if (const auto* replayed = std::get_if<trust_error::Replayed>(&e)) {
      return fail(error::Blocked{blocker::ReplayedPointer{replayed->seen, replayed->got}});
    }
    // Expiry leaves the state untouched, and the last trust record too. The notice published here
    // is the player's only word of it, since update ends such a run without a blocker.
    if (const auto* expired = std::get_if<trust_error::Expired>(&e)) {
      folder.publish_status({.notice = Notice{notice::PointerExpired{expired->expires}}});
      return std::unexpected(PointerStop(outcome::Stale{expired->expires}));
    }
    // std::get throws for any alternative other than Invalid, so a new kind of TrustError needs
    // its own branch above this line.
    return fail(error::Blocked{blocker::ServerError{
        str_cat("pointer: ", std::get<trust_error::Invalid>(e).message), NetCause::kDamaged}});
  }
  const Pointer& pointer = verified->pointer;
  // Checked before anything is kept: a pointer refused here raises neither the saved sequence
  // number nor the mirrors.
  if (is_launcher_outdated(pointer.min_launcher, folder.config().launcher_version)) {
    return fail(error::Blocked{
        blocker::LauncherOutdated{pointer.min_launcher, folder.config().launcher_version}});
  }
  folder.log(LogLevel::kInfo, str_cat("pointer seq ", pointer.seq, " release ", pointer.release,
                                      " key ", verified->key_id));
  folder.set_last_pointer_check(std::chrono::steady_clock::now());
  const std::uint64_t now = folder.unix_seconds();
  // An expiry that cannot be parsed makes within_expiry false, and so does the very second of
  // expiry: with *expires at 1000, a `now` of 999 is within it and 1000 is not.
  const auto expires = parse_timestamp(pointer.expires);
  folder.set_last_trust(
      TrustRecord{.channel = pointer.channel,
                  .release = pointer.release,
                  .seq = pointer.seq,
                  .signed_at = pointer.issued,
                  .expires_at = pointer.expires,
                  .key_id = verified->key_id,
                  .served_by = files->base,
                  .checked_at = format_utc_seconds(std::chrono::system_clock::time_point(
                      std::chrono::seconds(static_cast<std::int64_t>(now)))),
                  .within_expiry = expires && static_cast<std::int64_t>(now) < *expires});

  auto saved = folder.update_state([&](State& s) {
    // The maximum keeps the number from ever going down here, whatever the state holds by the time
    // the change is applied.
    s.seq = std::max(s.seq, pointer.seq);
    s.mirrors = pointer.mirrors;
    // A skip holds for one release only. With "1.0.0-2" skipped, a pointer to "1.0.0-3" drops the
    // skip, and a pointer that still names "1.0.0-2" keeps it.
    if (s.skip_release && *s.skip_release != pointer.release) s.skip_release.reset();
  });
  if (!saved) return fail(saved.error());
  folder.publish_status({.available = pointer.release});
  return std::move(*verified);
}

// How the update ends when `release` needs nothing fetched; none when it does.
std::optional<UpdateOutcome> nothing_to_fetch(OpenFolder& folder, const std::string& release) {
  // The order matters: a release that is already current counts as up to date even if it is also
  // marked as skipped. The current and staged cases need the release folder to exist as well, so a
  // folder that was deleted leads to a new fetch rather than to a false "up to date".
  const State state = folder.state();
  if (state.current == release && folder.release_folder_exists(state.current)) {
    return outcome::UpToDate{release};
  }
  if (state.skip_release == release) return outcome::Skipped{release};
  if (state.staged == release && folder.release_folder_exists(state.staged)) {
    return outcome::Staged{release};
  }
  return std::nullopt;
}

// The steps of the update after the work lock is held; the caller does the ending.
std::expected<UpdateOutcome, CoreError> run_update(OpenFolder& folder) {
  // The last attempt's blocker goes as this one starts: while it runs, the player is shown
  // the new attempt rather than the old failure.
  folder.publish_status({.phase = Phase::kChecking, .blocker = std::optional<Blocker>()});

  auto verified = accept_pointer(folder);
  if (!verified) {
    // An expired pointer leaves as a value, not an error, so update takes its success branch for
    // it.
    if (const auto* stale = std::get_if<outcome::Stale>(&verified.error())) return *stale;
    return std::unexpected(std::get<CoreError>(verified.error()));
  }
  const Pointer& pointer = verified->pointer;
  if (auto done = nothing_to_fetch(folder, pointer.release)) return *std::move(done);

  // Set only once there is something to fetch; update clears it however this function returns.
  folder.set_in_progress_release(pointer.release);
  const auto mirrors = content_mirrors(pointer.mirrors, folder.config().update_base_urls);
  ASSIGN_OR_RETURN(auto manifest, obtain_manifest(folder, *verified, mirrors));

  // The plan goes out before the first byte; one that does not fit ends the update in the
  // fetch's own free-space check, before anything is downloaded.
  ChunkedFetch chunked = ChunkedFetch::prepare(folder, manifest, mirrors);
  const SpacePlan plan = chunked.space_plan(folder.fetch_env(), manifest);
  folder.log(LogLevel::kInfo, str_cat("space plan: ", to_diagnostic(plan)));
  folder.publish(event::SpacePlanned{plan});

  ASSIGN_OR_RETURN(auto downloaded, chunked.fetch(folder, manifest, mirrors));

  folder.publish_status({.phase = Phase::kInstalling});
  auto materialised =
      materialise_release(folder.platform(), folder.game_folder(), manifest,
                          [&](std::string_view line) { folder.log(LogLevel::kInfo, line); });
  // Up to this point the state still names the old release as current, so a failed fetch or a
  // failed build of the folder changes nothing about what is installed.
  if (!materialised) return std::unexpected(error::Blocked{materialised.error()});

  // With the game running, the finished release is only noted as staged: current stays as it is
  // and no garbage is collected. The folder is already built, so apply_staged has only the switch
  // left to do.
  if (folder.game_running()) {
    RETURN_IF_ERROR(folder.update_state([&](State& s) { s.staged = pointer.release; }));
    return outcome::Staged{pointer.release};
  }
  RETURN_IF_ERROR(switch_to(folder, pointer.release, manifest, SwitchDirection::kForward));
  // Runs after the switch is saved, so that it works from the new current and previous releases.
  collect_garbage(folder);
  return outcome::Installed{pointer.release, downloaded};
}

}  // namespace

// Asks the base URLs in their configured order and returns the first one's pair of files. Both
// must come from the same base: if the signature fails, the pointer already fetched is dropped and
// the next base is asked for both. Nothing is verified here; accept_pointer does that.
std::expected<PointerFiles, Blocker> fetch_pointer(
    OpenFolder& folder, std::optional<std::chrono::steady_clock::time_point> deadline) {
  const std::string channel = folder.config().channel;
  const std::string pointer_path = str_cat("channels/", channel, ".json");
  const std::string signature_path = str_cat(pointer_path, ".sig");
  std::vector<std::string> answers;
  std::vector<std::string> failures;
  // The cause of the last answer and of the last failure, for the player's words.
  NetCause answer_cause = NetCause::kRefused;
  NetCause failure_cause = NetCause::kUnreachable;
  // Each request has its own limit, within the caller's deadline: a server that sends a
  // pointer slowly but never quite stalls must not keep the launcher checking.
  const auto until = [&] {
    const auto own = std::chrono::steady_clock::now() + folder.config().pointer_timeout;
    // Computed anew for each request, so the signature does not pay for time the pointer took.
    // With a timeout of 10 s and the caller's deadline 4 s away, the request gets 4 s.
    return deadline ? std::min(*deadline, own) : own;
  };
  for (const std::string& base : folder.config().update_base_urls) {
    auto note = [&](const std::string& path, const NetError& error) {
      (is_answer(error) ? answers : failures).push_back(str_cat(base, path, ": ", to_text(error)));
      (is_answer(error) ? answer_cause : failure_cause) = cause_of(error);
    };
    auto pointer = fetch_small_at(folder.http(), base, pointer_path, kPointerBodyLimit, until());
    if (!pointer) {
      note(pointer_path, pointer.error());
      continue;
    }
    auto signature =
        fetch_small_at(folder.http(), base, signature_path, kSignatureBodyLimit, until());
    if (!signature) {
      note(signature_path, signature.error());
      continue;
    }
    return PointerFiles{std::move(*pointer), std::move(*signature), base};
  }
  // If the first base answers NotFound and the second is unreachable, the result is ServerError
  // with the NotFound cause, and the text lists the answer before the connection failure.
  if (!answers.empty()) {
    answers.insert(answers.end(), failures.begin(), failures.end());
    return std::unexpected(blocker::ServerError{join(answers, "; "), answer_cause});
  }
  // Also reached when no base URL is configured, then with an empty text and the cause
  // kUnreachable.
  return std::unexpected(blocker::Offline{join(failures, "; "), failure_cause});
}

std::expected<UpdateOutcome, CoreError> update(OpenFolder& folder) {
  // Held until the function returns, so the closing status is published under the lock too. When
  // the lock is refused, the function returns before touching any status, and the work that holds
  // the folder keeps its own on display.
  ASSIGN_OR_RETURN(auto work, folder.begin_work());

  auto result = run_update(folder);

  if (result) {
    folder.log(LogLevel::kInfo, str_cat("update: ", to_diagnostic(*result)));
    if (std::holds_alternative<outcome::Stale>(*result)) {
      // The notice is left out of this change on purpose of keeping it: accept_pointer has just
      // published PointerExpired, and the other branch, which sets an empty notice, would wipe it.
      folder.publish_status({.phase = Phase::kIdle, .blocker = std::optional<Blocker>()});
    } else {
      folder.publish_status({.phase = Phase::kReady,
                             .blocker = std::optional<Blocker>(),
                             .notice = std::optional<Notice>()});
    }
  } else {
    folder.log(LogLevel::kWarn, str_cat("update failed: ", display(result.error())));
    StatusChange change{.phase = Phase::kIdle};
    // Other errors leave the blocker out of the change; run_update cleared it at its start, so the
    // player then sees an idle launcher with no blocker, and the error goes to the caller.
    if (const auto* blocked = std::get_if<error::Blocked>(&result.error())) {
      change.blocker = blocked->blocker;
    }
    folder.publish_status(change);
  }
  folder.set_in_progress_release(std::nullopt);
  return result;
}

// Follows run_update as far as the space plan, then stops before any content is fetched. It still
// has effects: the pointer's sequence number and mirrors are saved, and a downloaded manifest is
// stored. An empty result means that the pointer has expired or that its release needs nothing
// fetched.
std::expected<std::optional<SpacePlan>, CoreError> plan_update(OpenFolder& folder) {
  ASSIGN_OR_RETURN(auto work, folder.begin_work());
  auto verified = accept_pointer(folder);
  if (!verified) {
    if (std::holds_alternative<outcome::Stale>(verified.error())) return std::nullopt;
    return std::unexpected(std::get<CoreError>(verified.error()));
  }
  if (nothing_to_fetch(folder, verified->pointer.release)) return std::nullopt;
  const auto mirrors = content_mirrors(verified->pointer.mirrors, folder.config().update_base_urls);
  ASSIGN_OR_RETURN(auto manifest, obtain_manifest(folder, *verified, mirrors));
  const ChunkedFetch chunked = ChunkedFetch::prepare(folder, manifest, mirrors);
  SpacePlan plan = chunked.space_plan(folder.fetch_env(), manifest);
  folder.log(LogLevel::kInfo, str_cat("space plan: ", to_diagnostic(plan)));
  return plan;
}

std::expected<TrustRecord, CoreError> current_trust(OpenFolder& folder) {
  // A kept record is returned without the work lock, so the question can be answered while other
  // work holds the folder. Only without one is the pointer fetched and checked.
  if (auto trust = folder.last_trust()) return *std::move(trust);
  ASSIGN_OR_RETURN(auto work, folder.begin_work());
  auto verified = accept_pointer(folder);
  if (!verified) {
    // An expired pointer leaves no trust record behind, so what is a plain outcome for update has
    // to be an error here.
    if (const auto* stale = std::get_if<outcome::Stale>(&verified.error())) {
      return std::unexpected(
          error::Blocked{blocker::ServerError{str_cat("pointer: expired at ", stale->expires)}});
    }
    return std::unexpected(std::get<CoreError>(verified.error()));
  }
  auto trust = folder.last_trust();
  if (!trust) return std::unexpected(error::Io{"the verified pointer was not kept"});
  return *std::move(trust);
}

// Makes `release` current in one state change. Going forward from A to B gives current B and
// previous A. Going back from B to A gives current A, previous B and B skipped, so the next update
// answers Skipped while the pointer still names B. If the release is already current, previous and
// the skip stay, but the file stamps are renewed and the crash record is cleared.
std::expected<void, CoreError> switch_to(OpenFolder& folder, const std::string& release,
                                         const Manifest& manifest, SwitchDirection direction) {
  const auto stamps = release_stamps(folder, release, manifest);
  auto saved = folder.update_state([&](State& s) {
    if (s.current != release) {
      // Both this line and the next read the old current, so they must come before it is
      // overwritten.
      if (direction == SwitchDirection::kBackToPrevious) s.skip_release = s.current;
      s.previous = s.current;
      s.current = release;
    }
    if (s.staged == release) s.staged.reset();
    s.files = stamps;
    s.crash.reset();
  });
  if (!saved) return saved;
  folder.log(LogLevel::kInfo,
             str_cat("switched to ", release,
                     direction == SwitchDirection::kBackToPrevious ? " (back to previous)" : ""));
  return {};
}

// Nothing staged counts as success. An unreadable manifest or a failed switch returns early with
// the staged entry still in the state, so a later call can try again.
std::expected<void, CoreError> apply_staged(OpenFolder& folder) {
  const State state = folder.state();
  if (!state.staged) return {};
  const std::string staged = *state.staged;
  if (!folder.release_folder_exists(staged)) {
    return folder.update_state([&](State& s) {
      // Compared again because `state` is an earlier copy: a different release staged since then
      // must not be dropped.
      if (s.staged == staged) s.staged.reset();
    });
  }
  ASSIGN_OR_RETURN(auto manifest, read_local_manifest(folder, staged));
  if (auto switched = switch_to(folder, staged, manifest, SwitchDirection::kForward); !switched)
    return switched;
  collect_garbage(folder);
  return {};
}

}  // namespace orv
