#include "update/updater.hpp"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "core/game_folder.hpp"
#include "net/fetcher.hpp"
#include "net/http_client.hpp"
#include "verify/updater_key.hpp"

namespace orv::update {
namespace {

// A minisign check fails as Signature or Invalid, whose message says why without a prefix.
std::string signature_failure(const TrustError& error) {
  if (const auto* bad = std::get_if<trust_error::Signature>(&error)) {
    return str_cat(kSignatureFailed, bad->message);
  }
  if (const auto* invalid = std::get_if<trust_error::Invalid>(&error)) {
    return str_cat(kSignatureFailed, invalid->message);
  }
  return str_cat(kSignatureFailed, display(error));
}

// Writes the executable into its file as it arrives, within a launcher's size. Nothing is
// judged by these bytes: the signature is checked on the file once it is on the disk.
class DownloadReceiver final : public HttpReceiver {
 public:
  DownloadReceiver(const std::string& url, File& file, const ChunkCallback& on_chunk)
      : url_(url), file_(file), on_chunk_(on_chunk) {}

  bool on_head(const HttpHead& head) override {
    if (head.status != 200) return stop(to_text(error_for_status(head.status)));
    if (head.content_length && *head.content_length > kExecutableLimit) {
      return stop(str_cat("announces ", *head.content_length, " bytes, more than a launcher"));
    }
    total_ = head.content_length;
    return true;
  }

  bool on_body(std::string_view chunk) override {
    received_ += chunk.size();
    if (received_ > kExecutableLimit) return stop("sends more bytes than a launcher has");
    if (auto wrote = file_.write(chunk); !wrote) return stop(str_cat("disk: ", wrote.error().text));
    on_chunk_(chunk.size(), total_);
    return true;
  }

  // Why the receiver stopped the transfer, when it did.
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t received() const { return received_; }
  const std::optional<std::uint64_t>& total() const { return total_; }

 private:
  bool stop(std::string_view why) {
    error_ = str_cat(url_, ": ", why);
    return false;
  }

  const std::string& url_;
  File& file_;
  const ChunkCallback& on_chunk_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::optional<std::string> error_;
};

bool was_started_by_update(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kAfterUpdateFlag) != arguments.end();
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterSettings settings, Platform& platform)
      : settings_(std::move(settings)),
        platform_(platform),
        http_(http_settings(settings_)),
        download_(beside_executable(".update~")),
        lock_path_(beside_executable(".update-lock")) {}

  ~HttpUpdater() override {
    // A download that was not installed must not be left beside the launcher. Only the
    // holder of the lock may touch it: without the lock it is another launcher's.
    if (lock_) std::ignore = platform_.remove_file(download_);
  }

  std::expected<std::optional<LauncherRelease>, std::string> check() override {
    remove_leftover();
    std::string reasons;
    for (const std::string& url : settings_.endpoints) {
      auto body = fetch_small(http_, url, kUpdateDocumentLimit, settings_.timeout);
      if (!body) {
        append_reason(reasons, url, to_text(body.error()));
        continue;
      }
      auto release = parse_update_document(*body, url);
      if (!release) {
        append_reason(reasons, url, display(release.error()));
        continue;
      }
      if (!is_newer_launcher(release->parsed_version, settings_.running_version)) {
        return std::nullopt;
      }
      return *std::move(release);
    }
    return std::unexpected(str_cat(kCheckFailed, " (", reasons, ")"));
  }

  std::expected<void, InstallRefused> prepare_install() override {
    // A launcher installed for the whole system belongs to the package manager, even where
    // this user may write: an update behind its back would be undone, or break, at its next
    // upgrade. The same rule keeps such a launcher's game in the player's own folders.
    if (install_kind(platform_, settings_.executable.parent_path()) == InstallKind::kSystem) {
      return std::unexpected(InstallRefused{Refusal::kSystemOwned, std::string(kSystemInstall)});
    }
    if (was_started_by_update(settings_.arguments)) {
      return std::unexpected(InstallRefused{Refusal::kNotNow, std::string(kJustUpdated)});
    }
    if (!lock_) {
      auto lock = platform_.lock_file(lock_path_);
      if (!lock) {
        if (lock.error().is(OsErrorKind::kWouldBlock)) {
          return std::unexpected(InstallRefused{Refusal::kNotNow, std::string(kUpdateInProgress)});
        }
        return std::unexpected(cannot_write(lock.error()));
      }
      lock_ = *std::move(lock);
    }
    // Under the lock, whatever download is there was left by an update that ended on its way.
    std::ignore = platform_.remove_file(download_);
    auto probe = platform_.open_write(download_, ExistingContent::kTruncate);
    if (!probe) return std::unexpected(cannot_write(probe.error()));
    std::ignore = (*probe)->close();
    std::ignore = platform_.remove_file(download_);
    return {};
  }

  std::expected<void, std::string> download(const LauncherRelease& release,
                                            const ChunkCallback& on_chunk) override {
    downloaded_.reset();
    if (!lock_) return std::unexpected("the update was not prepared");
    // The signature's key, its trusted comment and what that comment signs are checked
    // before a byte is fetched: a signature from another key, or one made for another
    // version or platform than the document offers, fails here, not after the download.
    auto verifier = minisign::Verifier::start(settings_.key, release.signature);
    if (!verifier) return std::unexpected(signature_failure(verifier.error()));
    if (auto matches = check_signed_launcher(release, verifier->trusted_comment()); !matches) {
      return std::unexpected(signature_failure(matches.error()));
    }
    if (!is_newer_launcher(release.parsed_version, settings_.running_version)) {
      return std::unexpected("the offered launcher is not newer than this one");
    }
    auto file = platform_.open_write(download_, ExistingContent::kTruncate);
    if (!file) {
      return std::unexpected(str_cat("cannot write beside the launcher: ", file.error().text));
    }
    DownloadReceiver receiver(release.url, **file, on_chunk);
    const auto end = http_.get(HttpRequest{release.url, {}, std::nullopt}, receiver);
    std::optional<std::string> failure = receiver.error();
    if (!failure && !end) failure = str_cat(release.url, ": ", to_text(end.error()));
    if (const auto total = receiver.total(); !failure && total && receiver.received() != *total) {
      failure = str_cat(release.url, ": the download ended after ", receiver.received(), " of ",
                        *total, " bytes");
    }
    if (!failure) {
      if (auto closed = (*file)->close(); !closed) failure = str_cat("disk: ", closed.error().text);
    }
    file->reset();
    if (failure) {
      std::ignore = platform_.remove_file(download_);
      return std::unexpected(*failure);
    }
    downloaded_ = release.signature;
    return {};
  }

  std::expected<void, std::string> install() override {
    if (!lock_ || !downloaded_) return std::unexpected("nothing was downloaded to install");
    const std::string signature = *std::move(downloaded_);
    downloaded_.reset();
    auto placed = put_in_place(signature);
    if (!placed) std::ignore = platform_.remove_file(download_);
    return placed;
  }

  std::string restart() override {
    std::vector<std::string> arguments = settings_.arguments;
    if (!was_started_by_update(arguments)) arguments.emplace_back(kAfterUpdateFlag);
    const OsError error = platform_.replace_process(settings_.executable, arguments);
    return str_cat("cannot start the new launcher: ", error.text);
  }

 private:
  static HttpSettings http_settings(const UpdaterSettings& settings) {
    HttpSettings http;
    http.user_agent = settings.user_agent;
    // The document's request has the whole time-out; the executable, tens of megabytes,
    // may take longer on a slow line, so there it bounds the silence instead.
    http.connect_timeout = settings.timeout;
    http.io_timeout = settings.timeout;
    http.proxy = settings.proxy;
    return http;
  }

  static void append_reason(std::string& reasons, std::string_view url, std::string_view why) {
    if (!reasons.empty()) reasons += "; ";
    reasons += str_cat(url, ": ", why);
  }

  // A folder the system will not let this user change is the system's, whoever owns it:
  // trying again cannot help, and only whoever installed the launcher can update it.
  static InstallRefused cannot_write(const OsError& error) {
    std::string detail = str_cat("cannot write beside the launcher: ", error.text);
    if (error.is(OsErrorKind::kPermissionDenied) || error.code == EROFS) {
      return InstallRefused{Refusal::kSystemOwned, std::move(detail)};
    }
    return InstallRefused{Refusal::kNotNow, std::move(detail)};
  }

  std::filesystem::path beside_executable(std::string_view suffix) const {
    return settings_.executable.parent_path() /
           str_cat(settings_.executable.filename().string(), suffix);
  }

  // A killed update leaves its download behind; the next launcher to start removes it,
  // unless another launcher is updating right now and the download is that one's.
  void remove_leftover() {
    if (lock_ || !platform_.stat(download_)) return;
    auto lock = platform_.lock_file(lock_path_);
    if (lock) std::ignore = platform_.remove_file(download_);
  }

  // The download's own bytes, read back from the disk after the flush, against the
  // signature: what is renamed into place is exactly what was checked, whatever the network
  // stream was and whoever else wrote beside the launcher.
  std::expected<void, std::string> verify_download(std::string_view signature) {
    auto verifier = minisign::Verifier::start(settings_.key, signature);
    if (!verifier) return std::unexpected(signature_failure(verifier.error()));
    auto file = platform_.open_read(download_);
    if (!file) return std::unexpected(str_cat("cannot read the download: ", file.error().text));
    std::string chunk(std::size_t{1} << 20, '\0');
    std::uint64_t total = 0;
    while (true) {
      auto got = (*file)->read(chunk.data(), chunk.size());
      if (!got) return std::unexpected(str_cat("cannot read the download: ", got.error().text));
      if (*got == 0) break;
      total += *got;
      if (total > kExecutableLimit) {
        return std::unexpected(str_cat(kSignatureFailed, "the download is larger than a launcher"));
      }
      if (auto fed = verifier->update(std::string_view(chunk.data(), *got)); !fed) {
        return std::unexpected(signature_failure(fed.error()));
      }
    }
    if (auto checked = verifier->finish(); !checked) {
      return std::unexpected(signature_failure(checked.error()));
    }
    return {};
  }

  // The checked download in place of the running executable: on the disk first, so that a
  // crash leaves either launcher whole, never half of one.
  std::expected<void, std::string> put_in_place(std::string_view signature) {
    const auto failed = [](std::string_view step, const OsError& error) {
      return std::unexpected(
          str_cat("cannot install the launcher update (", step, ": ", error.text, ")"));
    };
    if (auto flushed = platform_.flush(download_); !flushed)
      return failed("flush", flushed.error());
    RETURN_IF_ERROR(verify_download(signature));
    if (auto made = platform_.make_executable(download_); !made)
      return failed("mode", made.error());
    if (auto renamed = platform_.rename(download_, settings_.executable); !renamed) {
      return failed("rename", renamed.error());
    }
    // The new launcher is in place; a folder entry not yet on the disk only risks the old
    // one coming back after a power cut.
    std::ignore = platform_.flush(settings_.executable.parent_path());
    return {};
  }

  const UpdaterSettings settings_;
  Platform& platform_;
  HttpClient http_;
  const std::filesystem::path download_;
  const std::filesystem::path lock_path_;
  // Held from prepare_install() on: the download beside the executable is this updater's.
  std::unique_ptr<FileLock> lock_;
  // The signature of a complete download, from download() until install().
  std::optional<std::string> downloaded_;
};

}  // namespace

std::vector<std::string> update_endpoints(const Config& config) {
  return {str_cat(config.website, kDocumentPath),
          str_cat(config.launcher_update_fallback, kDocumentPath)};
}

std::expected<std::unique_ptr<Updater>, std::string> make_updater(UpdaterSettings settings,
                                                                  Platform& platform) {
  if (settings.endpoints.empty()) return std::unexpected("no update endpoint is set");
  if (!settings.executable.is_absolute()) {
    return std::unexpected("the launcher's own file is not known");
  }
  return std::make_unique<HttpUpdater>(std::move(settings), platform);
}

UpdaterFactory launcher_updater(const Config& config, std::vector<std::string> arguments,
                                Platform& platform) {
  UpdaterSettings settings;
  settings.endpoints = update_endpoints(config);
  settings.running_version = config.launcher_version;
  settings.user_agent = config.user_agent();
  settings.proxy = config.proxy;
  settings.arguments = std::move(arguments);
  return [settings = std::move(settings),
          &platform]() -> std::expected<std::unique_ptr<Updater>, std::string> {
    auto executable = platform.executable_path();
    if (!executable) {
      return std::unexpected(
          str_cat("cannot find the launcher's own file (", executable.error().text, ")"));
    }
    UpdaterSettings built = settings;
    built.executable = *std::move(executable);
    built.key = embedded_updater_key();
    return make_updater(std::move(built), platform);
  };
}

}  // namespace orv::update
