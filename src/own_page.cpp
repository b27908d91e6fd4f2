#include "own_page.hpp"

#include "url/url.hpp"

CallingPage calling_page(const desk::InvokeCall& call) { return CallingPage{call.window, call.document}; }

bool is_own_page(const CallingPage& page) {
  const auto panel = url::parse(PANEL_URL);
  const auto shown = page.window.current_document();
  if (!shown) return false;
  if (!panel) return false;
  // A page that has been replaced speaks for nobody, whatever the window
  // shows now: its queued calls must not pass on the new page's standing.
  if (!page.document || *page.document != *shown) return false;
  const url::Url& address = page.document->address;
  if (address.scheme() != "https") return false;
  if (!url::hosts_equal(address, *panel)) return false;
  return page.window.label() == "main";
}
