#pragma once

#include "tests/webbridge/FakeWebview.h"

#include <vector>

// Linked into a test in place of a platform's web view: CreateWebview makes a FakeWebview whose
// browser is ready at once. Every web view made stays listed (the pointers dangle once the views
// that own them are gone).
std::vector<FakeWebview*>& madeFakeWebviews();
// While set, a web view's browser is not ready at once but when the test calls
// finishFakeWebviewCreation, as a real browser becomes ready later from the host's run loop.
bool& holdFakeWebviewCreation();
void finishFakeWebviewCreation();
