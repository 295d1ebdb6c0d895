/*
 * Implements case-blind text ordering for string lists and the last stop for errors that escape
 * event handlers. An error goes to the installed handler; with none set, or when the handler
 * itself throws, its message goes to standard error.
 */
#include "SpClasses.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

std::mutex GHandlerLock;
TSpExceptionHandler GHandler;

// Only a to z change; working on unsigned values makes bytes above 127 sort after ASCII.
unsigned char UpCase(char C) {
  auto U = static_cast<unsigned char>(C);
  return (U >= 'a' && U <= 'z') ? static_cast<unsigned char>(U - ('a' - 'A')) : U;
}

std::string MessageOf(std::exception_ptr Error) {
  try {
    if (Error)
      std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
  }
  return "Unknown error";
}

} // namespace

// "com3" against "COM10" differs first at '3' and '1', 51 - 49 = 2, so COM10 comes first. When one
// text begins the other, the shorter is first.
int CompareText(const std::string& A, const std::string& B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const int D = static_cast<int>(UpCase(A[I])) - static_cast<int>(UpCase(B[I]));
    if (D != 0)
      return D;
  }
  if (A.size() == B.size())
    return 0;
  return A.size() < B.size() ? -1 : 1;
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const std::string& A, const std::string& B) {
    return CompareText(A, B) < 0;
  });
}

void SetApplicationExceptionHandler(TSpExceptionHandler Handler) {
  std::lock_guard Lock(GHandlerLock);
  GHandler = std::move(Handler);
}

void HandleApplicationException(std::exception_ptr Error) {
  TSpExceptionHandler Handler;
  {
    std::lock_guard Lock(GHandlerLock);
    // Copied so that the handler runs without the lock; one that installs another handler would
    // otherwise deadlock.
    Handler = GHandler;
  }
  if (Handler) {
    // The handler itself must not take the program down.
    try {
      Handler(Error);
      return;
    } catch (...) {
      // From here the handler's own error is reported in place of the original.
      Error = std::current_exception();
    }
  }
  const std::string Text = ExceptionMessageForDisplay(MessageOf(Error));
  std::fprintf(stderr, "%s\n", Text.c_str());
  std::fflush(stderr);
}

std::string ExceptionMessageForDisplay(const std::string& Message) {
  // '.' is 46: "failed" ends in 100 and gains a full stop, while "Done!" ends in 33 and stays as
  // it is.
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
    return Message + ".";
  return Message;
}
