#include "net/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include "base/placeholder_host.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"

namespace orv {

namespace {

constexpr long kMaxRedirects = 5;
constexpr long kBodyBuffer = 65536;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool contains_nocase(std::string_view text, std::string_view lower_needle) {
  for (std::size_t at = 0; at + lower_needle.size() <= text.size(); ++at) {
    if (starts_with_nocase(text.substr(at), lower_needle)) return true;
  }
  return false;
}

// "scheme://host:port" of a URL, which is what one connection serves; empty when the URL does
// not parse (curl then refuses the request itself).
std::string origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = str_cat(scheme, "://", host, ":", port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

// One request in flight: the receiver, the head as it arrives, and why it stopped.
struct Transfer {
  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  Throttle* throttle = nullptr;
  HttpHead head;
  bool head_sent = false;
  bool stopped = false;
  // The read/write time-out: no byte in either direction for this long.
  std::chrono::milliseconds io_timeout{0};
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool stalled = false;
  // The low-speed rule, over windows that start with the answer's head: the body bytes of a
  // window against the least it must bring. Time spent inside the receiver (a pause, a slow
  // disk) is not the server's and does not count.
  std::uint64_t low_speed_bytes_per_sec = 0;
  std::chrono::milliseconds low_speed_window{0};
  std::optional<std::chrono::steady_clock::time_point> window_start;
  std::uint64_t body_bytes = 0;  // handed to the receiver so far
  std::uint64_t window_bytes = 0;
  std::chrono::steady_clock::duration window_in_receiver{0};

  void start_window(std::chrono::steady_clock::time_point now) {
    window_start = now;
    window_bytes = body_bytes;
    window_in_receiver = std::chrono::steady_clock::duration::zero();
  }

  // Whether the window that ends now brought too little.
  bool too_slow(std::chrono::steady_clock::time_point now) {
    if (low_speed_bytes_per_sec == 0 || !window_start) return false;
    const auto elapsed = now - *window_start - window_in_receiver;
    if (elapsed < low_speed_window) return false;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto got = static_cast<double>(body_bytes - window_bytes);
    if (got < static_cast<double>(low_speed_bytes_per_sec) * seconds) return true;
    start_window(now);
    return false;
  }

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<unsigned>(code);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    return receiver->on_head(head);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head.content_range.reset();  // a new answer (after a redirect or 100-continue)
    t->start_window(std::chrono::steady_clock::now());
  } else if (starts_with_nocase(line, "content-range:")) {
    t->head.content_range = std::string(trim(line.substr(14)));
  }
  return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const auto entered = std::chrono::steady_clock::now();
  // Waiting here leaves the bytes in the socket, so a limited download slows the sender
  // instead of filling memory; the wait counts as time in the receiver, not as a stall.
  t->throttle->take(n);
  if (!t->send_head() || !t->receiver->on_body(std::string_view(data, n))) {
    t->stopped = true;
    return n == 0 ? 1 : 0;  // anything but n makes curl stop with CURLE_WRITE_ERROR
  }
  // Time spent inside the receiver (a pause, say) is not the connection's silence.
  t->last_activity = std::chrono::steady_clock::now();
  t->window_in_receiver += t->last_activity - entered;
  t->body_bytes += n;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_activity = now;
  }
  if (now - t->last_activity >= t->io_timeout || t->too_slow(now)) {
    t->stalled = true;
    return 1;  // curl stops with CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::atomic<std::uint64_t> requests{0};
  std::mutex pool_mu;
  std::vector<CURL*> pool;
  // Requests in flight per origin. A connection whose request started with more in flight to
  // its origin than may stay idle is closed after use, so at most that many are ever kept.
  Mutex hosts_mu;
  std::map<std::string, std::size_t> in_flight GUARDED_BY(hosts_mu);

  // Counts a request to `origin` in; the number in flight, this one included.
  std::size_t enter(const std::string& origin) EXCLUDES(hosts_mu) {
    MutexLock lock(hosts_mu);
    return ++in_flight[origin];
  }
  void leave(const std::string& origin) EXCLUDES(hosts_mu) {
    MutexLock lock(hosts_mu);
    if (auto it = in_flight.find(origin); it != in_flight.end() && --it->second == 0) {
      in_flight.erase(it);
    }
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  CURL* take() {
    {
      std::lock_guard lock(pool_mu);
      if (!pool.empty()) {
        CURL* curl = pool.back();
        pool.pop_back();
        curl_easy_reset(curl);
        return curl;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* curl) {
    std::lock_guard lock(pool_mu);
    pool.push_back(curl);
  }
};

HttpClient::HttpClient(HttpSettings settings)
    : settings_(std::move(settings)), shared_(std::make_unique<Shared>()) {
  global_init();
  set_download_limits(settings_.download_limits);
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  for (CURL* curl : shared_->pool) curl_easy_cleanup(curl);
  curl_share_cleanup(shared_->share);
}

std::uint64_t HttpClient::requests_sent() const { return shared_->requests.load(); }

void HttpClient::set_game_activity(GameActivity game) {
  MutexLock lock(limits_mu_);
  game_ = game;
  throttle_.set(download_limit(limits_, game_));
}

void HttpClient::set_download_limits(const DownloadLimits& limits) {
  MutexLock lock(limits_mu_);
  limits_ = limits;
  throttle_.set(download_limit(limits_, game_));
}

DownloadLimits HttpClient::download_limits() const {
  MutexLock lock(limits_mu_);
  return limits_;
}

std::expected<HttpEnd, NetError> HttpClient::get(const HttpRequest& request,
                                                 HttpReceiver& receiver) {
  // A built-in placeholder never resolves; asking the resolver would still send a packet.
  if (names_placeholder_host(request.url)) {
    return std::unexpected(net_error::Unreachable{std::string(kPlaceholderHostMessage)});
  }
  throttle_.wait_until_unheld();
  CURL* curl = shared_->take();
  if (curl == nullptr) return std::unexpected(net_error::Dropped{"out of memory"});
  struct Release {
    Shared* shared;
    CURL* curl;
    std::string origin;
    curl_slist* headers = nullptr;
    ~Release() {
      curl_slist_free_all(headers);
      shared->leave(origin);
      shared->give_back(curl);
    }
  } release{shared_.get(), curl, origin_of(request.url)};
  const std::size_t in_flight = shared_->enter(release.origin);

  for (const std::string& header : request.headers) {
    release.headers = curl_slist_append(release.headers, header.c_str());
  }
  Transfer transfer;
  transfer.curl = curl;
  transfer.receiver = &receiver;
  transfer.throttle = &throttle_;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, release.headers);
  // Only the proxy the settings name, for every host; the environment's proxy variables
  // are never read, so a player who set nothing goes direct whatever the desktop exports.
  curl_easy_setopt(curl, CURLOPT_PROXY, settings_.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, settings_.proxy.empty() ? "*" : "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.count()));
  // The read/write time-out, watched by the progress callback (curl calls it at least
  // once a second while a transfer waits).
  transfer.io_timeout = settings_.io_timeout;
  transfer.low_speed_bytes_per_sec = settings_.low_speed_bytes_per_sec;
  transfer.low_speed_window = settings_.low_speed_window;
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (request.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     std::max(1L, static_cast<long>(request.timeout->count())));
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBodyBuffer);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, static_cast<long>(settings_.max_idle_total));
  if (in_flight > settings_.max_idle_per_host) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  shared_->requests.fetch_add(1, std::memory_order_relaxed);
  const CURLcode rc = curl_easy_perform(curl);
  if (transfer.stopped) return HttpEnd::kStopped;
  if (transfer.stalled) return std::unexpected(net_error::Stalled{});
  const std::string message =
      error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  TransportStep step = TransportStep::kTransfer;
  switch (rc) {
    case CURLE_OK:
      // An answer without body bytes still has a head.
      return transfer.send_head() ? HttpEnd::kComplete : HttpEnd::kStopped;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      step = TransportStep::kConnecting;
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      step = connected == 0 ? TransportStep::kConnecting : TransportStep::kDeadline;
      break;
    }
    default:
      break;
  }
  // Copied from a named value: GCC 12 warns falsely about a variant moved straight into
  // std::unexpected at -O2.
  const NetError error = classify_transport(step, message);
  return std::unexpected(error);
}

NetError classify_transport(TransportStep step, std::string_view message) {
  switch (step) {
    case TransportStep::kConnecting:
      return net_error::Unreachable{std::string(message)};
    case TransportStep::kDeadline:
      return net_error::Stalled{};
    case TransportStep::kTransfer:
      break;
  }
  // The client words a timed-out read or write in its own way; its text is all it says.
  for (const std::string_view said : {"timed out", "timeout", "wouldblock"}) {
    if (contains_nocase(message, said)) return net_error::Stalled{};
  }
  return net_error::Dropped{std::string(message)};
}

}  // namespace orv
