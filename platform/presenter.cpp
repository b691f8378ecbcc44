#include "platform/presenter.h"

namespace {
Presenter* attached_presenter = nullptr;
}

void presenter_attach(Presenter* presenter) { attached_presenter = presenter; }
Presenter* presenter_current() { return attached_presenter; }
