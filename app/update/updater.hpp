// The launcher's updater: asks the update endpoints whether a newer launcher is published,
// downloads its executable beside the running one, checks the file it wrote against the
// embedded updater key, puts it in place of the running executable, and starts it in this
// process's place. The self-update command (self_update.hpp) drives it and reports what it
// does. One update at a time per executable: launchers started from the same file share a
// lock file beside it.
//
// Thread contract: an Updater is used by one thread at a time; make_updater from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "platform/platform.hpp"
#include "verify/minisign.hpp"
#include "verify/update_document.hpp"

namespace orv::update {

// The update document's place on each origin.
inline constexpr std::string_view kDocumentPath = "/updates/v2/launcher/latest.json";
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// The launcher is tens of megabytes; a server announcing or sending more than this is not
// serving a launcher.
inline constexpr std::uint64_t kExecutableLimit = 512ull << 20;
inline constexpr std::string_view kCheckFailed =
    "Could not fetch a valid release JSON from the remote";
// Begins the text of every failure of the signature check.
inline constexpr std::string_view kSignatureFailed = "signature check failed: ";
// How a launcher installed for the whole system is updated: by whatever brings the system's
// other programs, never by itself.
inline constexpr std::string_view kSystemUpdates = "update it with your system's software updates";
inline constexpr std::string_view kSystemInstall = "installed by the system";
inline constexpr std::string_view kUpdateInProgress =
    "an update of this launcher is already in progress";
inline constexpr std::string_view kJustUpdated =
    "this launcher has just been updated; it updates again at its next start";
// Added to the arguments of the launcher an update starts. Whatever a server offers, such a
// launcher installs nothing more in that run, so no document can make it update forever.
inline constexpr std::string_view kAfterUpdateFlag = "--after-update";

// Why prepare_install() lets this launcher not replace its own executable: the executable is
// the system's, which only the system's software updates replace, or it cannot be replaced
// now (just updated, another update under way, the folder not writable).
enum class Refusal { kSystemOwned, kNotNow };

struct InstallRefused {
  Refusal refusal = Refusal::kNotNow;
  std::string detail;
  bool operator==(const InstallRefused&) const = default;
};

// A chunk of the download arrived: its length, and the size the server announced, if any.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // A newer launcher than the running one, none, or why no endpoint gave a usable answer.
  // First removes a download that an update killed on its way left beside the executable,
  // unless another launcher's update holds the lock.
  virtual std::expected<std::optional<LauncherRelease>, std::string> check() = 0;
  // Takes the executable's update lock, held until the updater is destroyed or the process
  // replaced, or says why this launcher does not replace its own executable: installed by
  // the system (also when the system refuses this user a write beside it), or not now (just
  // updated, another update in progress). Asked before anything is downloaded; download()
  // and install() need it.
  virtual std::expected<void, InstallRefused> prepare_install() = 0;
  // Downloads `release`'s executable beside the running one, once its signature's key and
  // trusted comment hold and the comment signs the offered version for this platform.
  virtual std::expected<void, std::string> download(const LauncherRelease& release,
                                                    const ChunkCallback& on_chunk) = 0;
  // Checks the file download() wrote, as it is on the disk, against the signature and, if
  // it holds, puts that file in place of the running executable. On failure the running
  // executable is untouched.
  virtual std::expected<void, std::string> install() = 0;
  // Starts the installed launcher in this process's place, with kAfterUpdateFlag added to
  // the arguments; returns only when that failed.
  virtual std::string restart() = 0;
};

using UpdaterFactory = std::function<std::expected<std::unique_ptr<Updater>, std::string>()>;

struct UpdaterSettings {
  // Update document addresses, asked in this order.
  std::vector<std::string> endpoints;
  std::string running_version;
  std::string user_agent;
  std::chrono::milliseconds timeout = kRequestTimeout;
  // The proxy of the player's settings; empty to go direct.
  std::string proxy;
  minisign::PublicKey key;
  // The running executable, which an install replaces, and the arguments it was started
  // with (after the program), which the new one gets. With kAfterUpdateFlag among them,
  // this launcher is itself the result of an update and installs nothing.
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// The two endpoints: the website's, then the fallback's.
std::vector<std::string> update_endpoints(const Config& config);

// The updater over HTTP with the settings; fails when the settings cannot make one.
std::expected<std::unique_ptr<Updater>, std::string> make_updater(UpdaterSettings settings,
                                                                  Platform& platform);

// The factory the launcher uses: the configuration's endpoints and version, the embedded
// updater key, the running executable and `arguments`.
UpdaterFactory launcher_updater(const Config& config, std::vector<std::string> arguments,
                                Platform& platform);

}  // namespace orv::update
