/*
 * Builds the built-in tool definitions, each a name, a German description and a JSON Schema object
 * for its parameters. Small helpers compose the schema pieces, def wraps them in a ToolDef, and
 * allDefs fills a fresh vector in a fixed order that findDef searches by name. Whether a name is
 * built in is decided by the label table, not by this list.
 */
#include "catalog/catalog.h"

#include <utility>

namespace varnix {

namespace {

// The string, integer and boolean fields go through this; choice and list build their own objects.
json typed(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}
json str(std::string_view description) { return typed("string", description); }
json integer(std::string_view description) { return typed("integer", description); }
json boolean(std::string_view description) { return typed("boolean", description); }

// An enum of strings with no description; a value outside the list does not match the schema.
json choice(std::initializer_list<std::string_view> values) {
  json list = json::array();
  for (auto v : values) list.push_back(v);
  return json{{"type", "string"}, {"enum", std::move(list)}};
}

json list(std::string_view description, json items) {
  return json{{"type", "array"}, {"description", description}, {"items", std::move(items)}};
}

// Each brace pair in `properties` is a field name and its schema; `required` names the fields that
// must appear, and an empty list gives an empty array.
json object(json properties, std::initializer_list<std::string_view> required) {
  json names = json::array();
  for (auto r : required) names.push_back(r);
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)}};
}

// Only the Function part of the ToolDef is filled; any other member keeps its default.
ToolDef def(std::string_view name, std::string description, json parameters) {
  ToolDef d;
  d.Function.Name = name;
  d.Function.Description = std::move(description);
  d.Function.Parameters = std::move(parameters);
  return d;
}

// Shared by the tools that take a single project-relative file path.
json filePath() { return str("Dateipfad relativ zum Projektordner"); }

// One change in multi_edit's list: the same fields edit_file has inline, with its own text for
// replace_all.
json editItem(std::string_view replaceAllDescription) {
  return object({{"old_text", str("Exakter bestehender Text")},
                 {"new_text", str("Neuer Text")},
                 {"replace_all", boolean(replaceAllDescription)}},
                {"old_text", "new_text"});
}

}  // namespace

std::vector<ToolDef> allDefs(std::string_view shell) {
  // A std::string copy, because a string literal can be joined with + to a std::string but not to
  // a string_view.
  const std::string sh(shell);
  std::vector<ToolDef> d;
  // Matches the 26 definitions pushed below.
  d.reserve(26);
  // No required fields: path may be left out.
  d.push_back(def("list_dir", "Listet Dateien und Ordner eines Verzeichnisses im Projekt auf.",
                  object({{"path", str("Verzeichnis relativ zum Projektordner, Standard \".\"")}}, {})));
  // Only path is required; the ranges of offset and limit are given in words, not as schema
  // bounds.
  d.push_back(def("read_file",
                  "Liest eine Textdatei mit Zeilennummern oder zeigt ein Bild (PNG, JPG, GIF). Bei großen Dateien "
                  "mit offset/limit abschnittsweise lesen.",
                  object({{"path", filePath()},
                          {"offset", integer("Erste Zeile (ab 1), optional")},
                          {"limit", integer("Anzahl Zeilen, optional (Standard 2000)")}},
                         {"path"})));
  // path and content are both required; content is the whole file, not a change.
  d.push_back(def("write_file",
                  "Legt eine Datei neu an oder überschreibt sie komplett. Für kleine Änderungen an bestehenden "
                  "Dateien edit_file verwenden.",
                  object({{"path", filePath()}, {"content", str("Vollständiger neuer Inhalt")}}, {"path", "content"})));
  // path, old_text and new_text are required; replace_all defaults to false only by its
  // description.
  d.push_back(def("edit_file",
                  "Ersetzt in einer Datei einen exakten Textabschnitt. old_text muss genau so (inkl. Einrückung) in "
                  "der Datei stehen und eindeutig sein. Datei vorher mit read_file lesen.",
                  object({{"path", filePath()},
                          {"old_text", str("Exakter bestehender Text")},
                          {"new_text", str("Neuer Text")},
                          {"replace_all", boolean("Alle Vorkommen ersetzen (Standard false)")}},
                         {"path", "old_text", "new_text"})));
  // edits is an array of editItem objects, each needing old_text and new_text.
  d.push_back(def("multi_edit",
                  "Mehrere Änderungen in einer Datei auf einmal, der Reihe nach. Passt eine nicht, wird keine "
                  "ausgeführt.",
                  object({{"path", filePath()}, {"edits", list("Die Änderungen", editItem("Alle Vorkommen ersetzen"))}},
                         {"path", "edits"})));
  d.push_back(def("delete_file", "Löscht eine Datei im Projekt.", object({{"path", filePath()}}, {"path"})));
  d.push_back(def("move_file", "Verschiebt eine Datei oder benennt sie um.",
                  object({{"from", str("Bisheriger Pfad")}, {"to", str("Neuer Pfad")}}, {"from", "to"})));
  // Only pattern is required; its description names the regex dialect to write.
  d.push_back(def("search",
                  "Durchsucht Dateien im Projekt mit einem regulären Ausdruck und liefert Datei:Zeile: Treffer.",
                  object({{"pattern", str("Regulärer Ausdruck (Go/RE2-Syntax)")},
                          {"path", str("Unterordner, Standard \".\"")},
                          {"file_glob", str("Nur Dateien, deren Name passt, z. B. \"*.go\"")},
                          {"ignore_case", boolean("Groß-/Kleinschreibung ignorieren")}},
                         {"pattern"})));
  // The glob syntax is named only in the pattern's description.
  d.push_back(def("find_files", "Findet Dateien per Muster, z. B. \"**/*.js\" oder \"*.md\".",
                  object({{"pattern", str("Glob-Muster mit * ** ?")}}, {"pattern"})));
  // The shell's name is spliced into the description; the timeout's default and cap appear only as
  // text.
  d.push_back(def("run_command",
                  "Führt einen " + sh +
                      "-Befehl im Projektordner aus, wartet auf das Ende und liefert Ausgabe und Exit-Code. Keine "
                      "interaktiven Befehle. Für Server und Watcher start_background verwenden.",
                  object({{"command", str("Der Befehl")},
                          {"timeout_sec", integer("Zeitlimit in Sekunden (Standard 120, max 600)")}},
                         {"command"})));
  d.push_back(def("start_background",
                  "Startet einen " + sh +
                      "-Befehl, der weiterläuft (Dev-Server, Watcher), und liefert eine ID und die ersten Meldungen.",
                  object({{"command", str("Der Befehl")}}, {"command"})));
  // Without id this lists all background commands, so id stays optional.
  d.push_back(def("read_background", "Zeigt Status und Ausgabe eines Hintergrund-Befehls, ohne id eine Liste aller.",
                  object({{"id", str("ID, z. B. b1")}}, {})));
  // Unlike read_background, this requires id.
  d.push_back(def("stop_background", "Beendet einen Hintergrund-Befehl.", object({{"id", str("ID, z. B. b1")}}, {"id"})));
  // An explicit empty object, since a json built from empty braces would be null.
  d.push_back(def("git_status", "Zeigt geänderte Dateien, Branch und die letzten Commits.", object(json::object(), {})));
  // Both fields are optional; staged selects the staged changes.
  d.push_back(def("git_diff", "Zeigt Unterschiede zum letzten Stand in Git.",
                  object({{"path", str("Nur diese Datei oder dieser Ordner, optional")},
                          {"staged", boolean("Vorgemerkte Änderungen zeigen")}},
                         {})));
  // files is a string array; leaving it out means all changes, by its description.
  d.push_back(def("git_commit", "Erstellt einen Git-Commit. Nur verwenden, wenn der Nutzer das will.",
                  object({{"message", str("Commit-Nachricht")},
                          {"files", list("Nur diese Dateien, sonst alle Änderungen", str("Pfad"))}},
                         {"message"})));
  d.push_back(def("web_search", "Sucht im Internet und liefert Titel, Adresse und Kurztext.",
                  object({{"query", str("Suchbegriffe")}}, {"query"})));
  // url is a plain string; the https form is stated in its description, not checked by the schema.
  d.push_back(def("web_fetch", "Liest eine Webseite als Text.",
                  object({{"url", str("Adresse mit https://")}}, {"url"})));
  // Each item must carry text and one of three status words; the whole list is sent on every
  // update.
  d.push_back(def("update_plan",
                  "Zeigt dem Nutzer deine Aufgabenliste. Bei Aufgaben mit mehreren Schritten am Anfang anlegen und "
                  "nach jedem Schritt mit der ganzen Liste aktualisieren.",
                  object({{"items", list("Alle Schritte in Reihenfolge",
                                         object({{"text", str("Kurzer Schritt")},
                                                 {"status", choice({"offen", "aktiv", "fertig"})}},
                                                {"text", "status"}))}},
                         {"items"})));
  // The limits of four questions and two to four options are stated in the descriptions, not as
  // schema bounds.
  d.push_back(def("ask_user",
                  "Stellt dem Nutzer bis zu 4 kurze Fragen auf einmal, mit Antworten zum Anklicken. Eine eigene "
                  "Antwort kann er immer schreiben. Vor einem neuen, offen beschriebenen Auftrag benutzen oder wenn du "
                  "ohne seine Entscheidung nicht weiterkommst.",
                  object({{"questions",
                           list("Die Fragen, wichtigste zuerst",
                                object({{"text", str("Die Frage, einfach und kurz")},
                                        {"options", list("2 bis 4 konkrete Vorschläge, dein bester zuerst",
                                                         str("Kurze Antwort"))},
                                        {"multi", boolean("true: mehrere Antworten möglich")}},
                                       {"text", "options"}))}},
                         {"questions"})));
  // path may be a project HTML file or a local address; click and wait are optional.
  d.push_back(def("check_page",
                  "Öffnet eine Webseite des Projekts unsichtbar im Browser und liefert JavaScript-Fehler, Konsole, "
                  "Text und ein Bildschirmfoto. Nach jeder Änderung an einer Webseite benutzen, statt den Nutzer nach "
                  "Fehlern zu fragen.",
                  object({{"path", str("HTML-Datei im Projekt oder Adresse wie http://localhost:8080")},
                          {"click", str("Optional: vorher anklicken, sichtbarer Text oder CSS-Auswahl")},
                          {"wait", integer("Optional: Sekunden warten, 2 bis 20")}},
                         {"path"})));
  d.push_back(def("explore",
                  "Schickt einen Kundschafter mit eigenem Gedächtnis durchs Projekt. Er beantwortet eine Frage mit "
                  "Fundstellen, ohne dein Gedächtnis zu füllen. Für große Projekte und Fragen wie: Wo wird X gemacht "
                  "und wie hängt es zusammen?",
                  object({{"question", str("Genaue Frage mit allem, was er wissen muss")}}, {"question"})));
  d.push_back(def("use_skill", "Lädt eine fertige Anleitung (Skill).",
                  object({{"name", str("Name des Skills")}}, {"name"})));
  // project is optional; left out, the description says the skill applies everywhere.
  d.push_back(def("create_skill",
                  "Legt einen Skill an oder ändert ihn: eine Anleitung, an die du dich bei passenden Aufgaben künftig "
                  "hältst. Nur wenn der Nutzer es will. Klare Schritte, keine Romane.",
                  object({{"name", str("Kurzer Name wie webseite-pruefen")},
                          {"description", str("Ein Satz: was er tut und wann man ihn benutzt")},
                          {"content", str("Die Anleitung als Markdown")},
                          {"project", boolean("true: nur in diesem Projekt, sonst überall")}},
                         {"name", "description", "content"})));
  // The nested params array describes the new tool's own inputs, each with a name and one of three
  // type words.
  d.push_back(def("create_plugin",
                  "Baut dir ein neues Werkzeug aus eigenem Code oder ändert es. Nur wenn der Nutzer es will. Der Code "
                  "läuft im Projektordner, die Angaben stehen in der Variable eingabe (z. B. eingabe.stadt, in Python "
                  "eingabe['stadt']), das Ergebnis mit console.log, print oder Write-Output ausgeben.",
                  object({{"name", str("Name wie wetter_holen, ohne Umlaute")},
                          {"description", str("Ein Satz: was es tut und wann man es benutzt")},
                          {"language", choice({"js", "powershell", "python"})},
                          {"code", str("Vollständiger Code. Keine Passwörter oder Schlüssel hineinschreiben")},
                          {"params", list("Angaben, die das Werkzeug braucht",
                                          object({{"name", str("Name ohne Umlaute")},
                                                  {"type", choice({"text", "zahl", "ja_nein"})},
                                                  {"description", str("Wofür")},
                                                  {"required", boolean("Pflicht")}},
                                                 {"name", "type"}))},
                          {"project", boolean("true: nur in diesem Projekt, sonst überall")}},
                         {"name", "description", "language", "code"})));
  // The three group words are the only values the schema allows.
  d.push_back(def("load_tools",
                  "Lädt weitere Werkzeuge: git (Status, Vergleich, Commit), web (Suche, Webseite lesen) oder bauen "
                  "(Skills und Plugins anlegen). Nur aufrufen, wenn du sie brauchst.",
                  object({{"group", choice({"git", "web", "bauen"})}}, {"group"})));
  return d;
}

// Linear search by exact name; the pointer points into `defs` and is valid only while that vector
// lives unchanged, which matters because allDefs returns a new vector on each call.
const ToolDef* findDef(const std::vector<ToolDef>& defs, std::string_view name) {
  for (const auto& d : defs) {
    if (d.Function.Name == name) return &d;
  }
  return nullptr;
}

// The label map is keyed by std::string, so a string is built for the lookup; a name counts as
// built in exactly when it has a label.
bool isBuiltinTool(std::string_view name) { return toolLabels().contains(std::string(name)); }

}  // namespace varnix
