#include "update/updater.hpp"

#include <cerrno>
#include <tuple>
#include <utility>

#include "base/str_cat.hpp"
#include "core/game_folder.hpp"
#include "net/fetcher.hpp"
#include "net/http_client.hpp"
#include "verify/updater_key.hpp"

namespace orv::update {
namespace {

std::string signature_failure(const TrustError& error) {
  return str_cat(kSignatureFailed, error.message);
}

// Streams the executable into its file and through the signature check as it arrives.
class DownloadReceiver final : public HttpReceiver {
 public:
  DownloadReceiver(const std::string& url, File& file, minisign::Verifier& verifier,
                   const ChunkCallback& on_chunk)
      : url_(url), file_(file), verifier_(verifier), on_chunk_(on_chunk) {}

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
    if (auto checked = verifier_.update(chunk); !checked) {
      return stop(signature_failure(checked.error()));
    }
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
  minisign::Verifier& verifier_;
  const ChunkCallback& on_chunk_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::optional<std::string> error_;
};

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterSettings settings, Platform& platform)
      : settings_(std::move(settings)),
        platform_(platform),
        http_(http_settings(settings_)),
        download_(settings_.executable.parent_path() /
                  str_cat(settings_.executable.filename().string(), ".update~")) {}

  ~HttpUpdater() override {
    // A download that was not installed must not be left beside the launcher.
    if (verifier_) std::ignore = platform_.remove_file(download_);
  }

  std::expected<std::optional<LauncherRelease>, std::string> check() override {
    std::string reasons;
    for (const std::string& url : settings_.endpoints) {
      auto body = fetch_small(http_, url, kUpdateDocumentLimit, settings_.timeout);
      if (!body) {
        append_reason(reasons, url, to_text(body.error()));
        continue;
      }
      auto release = parse_update_document(*body, url);
      if (!release) {
        append_reason(reasons, url, release.error().display());
        continue;
      }
      if (!is_newer_launcher(release->parsed_version, settings_.running_version)) {
        return std::nullopt;
      }
      return *std::move(release);
    }
    return std::unexpected(str_cat(kCheckFailed, " (", reasons, ")"));
  }

  std::optional<std::string> install_problem() override {
    // A launcher installed for the whole system belongs to the package manager, even where
    // this user may write: an update behind its back would be undone, or break, at its next
    // upgrade. The same rule keeps such a launcher's game in the player's own folders.
    if (install_kind(platform_, settings_.executable.parent_path()) == InstallKind::kSystem) {
      return std::string(kSystemInstall);
    }
    auto probe = platform_.open_write(download_, ExistingContent::kTruncate);
    if (!probe) {
      if (probe.error().is(OsErrorKind::kPermissionDenied) || probe.error().code == EROFS) {
        return std::string(kSystemInstall);
      }
      return str_cat("cannot write beside the launcher: ", probe.error().text);
    }
    std::ignore = (*probe)->close();
    std::ignore = platform_.remove_file(download_);
    return std::nullopt;
  }

  std::expected<void, std::string> download(const LauncherRelease& release,
                                            const ChunkCallback& on_chunk) override {
    verifier_.reset();
    // The signature's key and trusted comment are checked before a byte is fetched: a
    // signature from another key fails here, not after the download.
    auto verifier = minisign::Verifier::start(settings_.key, release.signature);
    if (!verifier) return std::unexpected(signature_failure(verifier.error()));
    auto file = platform_.open_write(download_, ExistingContent::kTruncate);
    if (!file) {
      return std::unexpected(str_cat("cannot write beside the launcher: ", file.error().text));
    }
    DownloadReceiver receiver(release.url, **file, *verifier, on_chunk);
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
    verifier_.emplace(*std::move(verifier));
    return {};
  }

  std::expected<void, std::string> install() override {
    if (!verifier_) return std::unexpected("nothing was downloaded to install");
    auto checked = verifier_->finish();
    verifier_.reset();
    auto placed = checked ? put_in_place() : std::unexpected(signature_failure(checked.error()));
    if (!placed) std::ignore = platform_.remove_file(download_);
    return placed;
  }

  std::string restart() override {
    const OsError error = platform_.replace_process(settings_.executable, settings_.arguments);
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

  // The checked download in place of the running executable: on the disk first, so that a
  // crash leaves either launcher whole, never half of one.
  std::expected<void, std::string> put_in_place() {
    const auto failed = [](std::string_view step, const OsError& error) {
      return std::unexpected(
          str_cat("cannot install the launcher update (", step, ": ", error.text, ")"));
    };
    if (auto flushed = platform_.flush(download_); !flushed)
      return failed("flush", flushed.error());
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
  // Set from a complete download until install(): the check that finishes at install.
  std::optional<minisign::Verifier> verifier_;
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
