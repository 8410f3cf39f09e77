#pragma once

class QObject;

namespace testenv {

// An object that lives exactly as long as the running test case: made when the case starts and
// deleted when it ends. A timer or connection whose lambda reaches into the case (its locals,
// its fixture, a dialog it expects) takes it as its context object, so that one still pending
// when the case ends is dropped instead of firing inside the next case of the same process.
// Null outside a case; only the Qt test programs define it.
QObject* caseScope();

}  // namespace testenv
