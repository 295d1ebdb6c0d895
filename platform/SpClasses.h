// Base classes shared by every component: the object every event names as its
// sender, the owned component with its Tag, the string list and the
// application-wide error handler.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class TObject {
public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  std::string Name;
  int Tag = 0;

private:
  TComponent* FOwner;
};

// A list of texts, as the toolkit's string lists: indexed from 0, in insertion order.
class TStringList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  std::string& operator[](int Index) { return FItems.at(static_cast<size_t>(Index)); }
  void Add(const std::string& S) { FItems.push_back(S); }
  void Clear() { FItems.clear(); }
  void Assign(const TStringList& Source) { FItems = Source.FItems; }
  // Ascending, without regard to the case of A to Z, character by character
  // (COM10 before COM3, COM1 before COM10).
  void Sort();
  const std::vector<std::string>& Items() const { return FItems; }

private:
  std::vector<std::string> FItems;
};

// Compares texts the way Sort does: <0, 0 or >0.
int CompareText(const std::string& A, const std::string& B);

// The application-wide error handler: an error escaping an event handler goes here
// and no further. The window shows it in the standard error box; tools print it.
using TSpExceptionHandler = std::function<void(std::exception_ptr Error)>;
void SetApplicationExceptionHandler(TSpExceptionHandler Handler);
// Reports the error through the installed handler (standard error when none is set).
void HandleApplicationException(std::exception_ptr Error);
// The message of an error as the error box shows it: a full stop added when the
// last character sorts after ".".
std::string ExceptionMessageForDisplay(const std::string& Message);

// Runs Handler; an error escaping it goes to the application-wide error handler.
template <typename F> void CallEventHandler(F&& Handler) {
  try {
    Handler();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}
