#include "main/window_folder_picker.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/thread_annotations.hpp"

namespace orv::app {
namespace {

// The player's answer, handed from the window thread to the waiting worker.
class Answer {
 public:
  void give(commands::FolderChoice choice) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (choice_) return;
      choice_ = std::move(choice);
    }
    given_.notify_all();
  }
  commands::FolderChoice wait() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!choice_) given_.wait(mu_);
    return *choice_;
  }

 private:
  Mutex mu_;
  CondVar given_;
  std::optional<commands::FolderChoice> choice_ GUARDED_BY(mu_);
};

// Gives "the window closed" when the dialog's work is dropped unanswered, so that the
// worker never waits for a window that is gone.
class AnswerPromise {
 public:
  explicit AnswerPromise(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  ~AnswerPromise() { answer_->give(std::unexpected(std::string("the window closed"))); }
  AnswerPromise(const AnswerPromise&) = delete;
  AnswerPromise& operator=(const AnswerPromise&) = delete;
  void give(commands::FolderChoice choice) { answer_->give(std::move(choice)); }

 private:
  std::shared_ptr<Answer> answer_;
};

}  // namespace

commands::FolderChoice WindowFolderPicker::pick(const std::filesystem::path& start) {
  auto answer = std::make_shared<Answer>();
  auto promise = std::make_shared<AnswerPromise>(answer);
  view_.dispatch([this, promise, start] {
    view_.choose_folder(std::string(commands::kFolderPickerTitle), start,
                        [promise](webview::FolderChoice chosen) {
                          if (chosen) {
                            promise->give(*std::move(chosen));
                          } else {
                            promise->give(std::unexpected(chosen.error().message));
                          }
                        });
  });
  promise.reset();
  return answer->wait();
}

}  // namespace orv::app
