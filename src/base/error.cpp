/*
 * Walks and builds chains of Error values. is and root follow cause pointers from the outer error
 * inward, and wrap makes a new outer error whose text embeds the cause's text. errnoError turns a
 * system error code into a German user text, with the code attached as an Errno payload. Codes
 * without a German text get their number in the user text and the system's wording in the log.
 */
#include "base/error.h"

#include <cstring>
#include <string>

#include "base/log.h"

namespace varnix {

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

Error Error::wrap(std::string_view format, Error cause, ErrorKind kind) {
  std::string text;
  text.reserve(format.size() + cause.text().size());
  // Only the first "%w" is replaced, so "Speichern: %w" with cause "x" gives "Speichern: x".
  // Without any "%w", the format stands alone, and the cause stays attached though its text is not
  // shown.
  const size_t at = format.find("%w");
  if (at == std::string_view::npos) {
    text.assign(format);
  } else {
    text.append(format.substr(0, at));
    text.append(cause.text());
    text.append(format.substr(at + 2));
  }
  Error out(std::move(text), kind);
  // Held through a shared_ptr, so copies of the outer error share one cause chain.
  out.cause_ = std::make_shared<const Error>(std::move(cause));
  return out;
}

namespace {

// German texts for the system errors users meet; the rest keep the system's own text.
const char* germanErrno(int code) {
  // Returns nullptr for codes without an entry; errnoError then falls back to the number.
  switch (code) {
    case ENOENT: return "nicht gefunden";
    case EACCES:
    case EPERM: return "Zugriff verweigert";
    case EEXIST: return "existiert bereits";
    case ENOTDIR: return "ist kein Ordner";
    case EISDIR: return "ist ein Ordner";
    case ENOSPC: return "kein Speicherplatz mehr frei";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case EBUSY:
    case ETXTBSY: return "wird gerade benutzt";
    case ENAMETOOLONG: return "Name ist zu lang";
    case ENOTEMPTY: return "Ordner ist nicht leer";
    case EXDEV: return "liegt auf einem anderen Datenträger";
    case EIO: return "Ein-/Ausgabefehler";
    case ELOOP: return "ist eine Verknüpfung oder führt im Kreis";
    case ENXIO:
    case ENODEV: return "Gerät nicht vorhanden";
    case EAGAIN: return "gerade nicht verfügbar";
    case EINVAL: return "ungültige Angabe";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "nicht genug Speicher";
    case EFBIG: return "Datei ist zu groß";
    case EDQUOT: return "Speicherkontingent erschöpft";
    case EMLINK: return "zu viele Verweise";
    case ETIMEDOUT: return "Zeitüberschreitung";
    case ECONNREFUSED: return "Verbindung abgelehnt";
    case EPIPE: return "Gegenstelle hat geschlossen";
    default: return nullptr;
  }
}

}  // namespace

Error errnoError(std::string_view what, int code) {
  std::string text(what);
  text += ": ";
  if (const char* german = germanErrno(code)) {
    text += german;
  } else {
    // The system's own text is English: it goes to the log, the user sees the number.
    text += "Systemfehler " + std::to_string(code);
    logLine(LogLevel::Warn, std::string(what) + ": " + std::strerror(code));
  }
  // Only ENOENT maps to NotFound, so callers can test for a missing file with is(NotFound); every
  // other code is Other.
  return Error(std::move(text), code == ENOENT ? ErrorKind::NotFound : ErrorKind::Other)
      .withPayload(Errno{code});
}

}  // namespace varnix
