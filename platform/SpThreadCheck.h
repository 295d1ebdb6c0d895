// Debug checks of the threading contract written in the headers: a call that
// belongs to the UI thread says so with SP_ASSERT_UI_THREAD. Compiled in where
// TWR52_THREAD_CHECKS is defined (Debug and sanitizer builds); nothing at all in
// release builds.
#pragma once

// Fails when a UI thread is installed and the caller is not it. Without one (a
// program or test that runs no loop) the one thread using the object is its
// UI thread, and nothing fails.
void SpCheckUiThread(const char* What);

// What a failed check does: by default it prints What and aborts. Tests of the
// checks install a handler that records instead; nullptr restores the default.
using TSpThreadCheckFailed = void (*)(const char* What);
void SetSpThreadCheckFailed(TSpThreadCheckFailed Handler);

#if defined(TWR52_THREAD_CHECKS)
#define SP_ASSERT_UI_THREAD(What) SpCheckUiThread(What)
#else
#define SP_ASSERT_UI_THREAD(What) ((void)0)
#endif
