// TZBProjectInfo: the project information side file (".qxpInf") that lies next to a project
// file. It keeps one user's work with the project rather than the project itself: the
// editor's watch list and collapsed nodes, values that actions and property sets persist
// between runs, the values of persistent project variables, and a copy of the author, notes
// and last-run summary. It also imports the two older side files (".zbv" persistent variables,
// ".zbd" persisted values) when an older project is upgraded.
//
// The project owns one and forwards its ProjectInfo... operations to it; the application
// instance decides when it is loaded and saved. It needs nothing of the project itself: the
// caller passes the project's namespace and crypto algorithm (IZBProject).
//
// The side file is outside input. Loading parses the whole file before anything is taken
// over, so a file that does not parse (or is not a project information document) raises and
// leaves the object as it was. Saving builds the whole document first and writes it through a
// temporary file, under the cross-process file mutex of the side file's path, so a failure
// never leaves a half-written file.
//
// Thread safety: run threads persist values while the editor reads the watch list, so every
// field is guarded by one internal lock, never held while the file mutex is awaited or while a
// variable or namespace is called.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/base/secrets/crypto.h"

namespace taskelo {

class IVariableNameSpace;
class TXMLDocument;

class TZBProjectInfo {
 public:
  TZBProjectInfo();
  explicit TZBProjectInfo(const String& AProjectFilename);
  ~TZBProjectInfo();
  TZBProjectInfo(const TZBProjectInfo&) = delete;
  TZBProjectInfo& operator=(const TZBProjectInfo&) = delete;

  // --- Values per action and per property set ---
  // Find or create the key's list; replace the value of AValueName or append name=value.
  // Empty values are kept (a property set restores an empty property as empty).
  void ActionPersistValue(const String& AActionID, const String& AValueName, const String& AValue);
  // Empty when the key or the name is absent.
  String ActionRetrieveValue(const String& AActionID, const String& AValueName) const;
  // Removes the key with its values; marks the object modified even for an unknown key.
  void ActionClearPersistValues(const String& AActionID);
  void PropertySetPersistValue(const String& APropSetName, const String& AValueName, const String& AValue);
  String PropertySetRetrieveValue(const String& APropSetName, const String& AValueName) const;
  void PropertySetClearValues(const String& APropSetName);
  bool PropertySetSectionExists(const String& APropSetName) const;
  // Clears ANamesSL, then adds the value names of the set in order.
  void PropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) const;

  // --- Editor lists ---
  void GetWatchesList(TStringList& AList) const;
  void SetWatchesList(const TStringList& AList);
  // AList receives the comma text of the collapsed object IDs.
  void GetCollapsedNodeStates(TStringList& AList) const;
  void SetCollapsedNodeStates(const TStringList& AList);

  // --- Persistent variables (names compare ignoring ASCII case) ---
  void SetPersistentVariableValue(const String& name, const String& value);
  String GetPersistentVariableValue(const String& name) const;
  bool PersistentVariableExists(const String& name) const;
  void ClearPersistentVariables();
  // Replaces the stored values by those of the namespace's persistent, string-convertible
  // variables; password values are stored enciphered with cryptoAlgorithm.
  void SavePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const std::shared_ptr<IVariableNameSpace>& ns);
  // Adds or replaces the values of the namespace's persistent variables without clearing the
  // others. Password values are enciphered here too, so that every stored password value is
  // cipher text whatever path stored it.
  void UpdatePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const std::shared_ptr<IVariableNameSpace>& ns);
  // Assigns the stored values to the namespace's project-scoped, persistent, non-proxy
  // variables (enciphered values deciphered). A stored value that does not decipher to what was
  // written (its check fails, its text is no cipher text, its form is unknown) is not taken: the
  // variable keeps the value it has (its default after a reset), and the result holds a
  // warning naming the side file and the variable. A value that cannot be assigned leaves its
  // variable as it was; the others are still assigned, then one Exception names every variable
  // that failed (and those the warnings name) and the side file.
  std::vector<String> LoadPersistentVariables(TCryptoAlgorithm cryptoAlgorithm,
                                              const std::shared_ptr<IVariableNameSpace>& ns);

  // --- Project properties and the last run ---
  void ApplyProjectProperties(const String& AProjectAuthor, const String& AProjectNotes, TDateTime ALastBuildStart,
                              TDateTime ALastBuildRun, bool ALastBuildState, const String& ALastBuildID);
  TDateTime GetLastBuildRun() const;
  TDateTime GetLastBuildStart() const;
  bool GetLastBuildState() const;
  String GetProjectAuthor() const;
  String GetProjectNotes() const;

  // An empty name gives an empty side-file path (Save and Load then do nothing).
  void SetProjectFilename(const String& AFilename);
  String GetProjectInfoFilename() const;
  bool GetModified() const;

  // Writes the side file. Raises the file mutex's error on a time-out (file untouched), and
  // Exception "Error saving project info file : " + path + CR LF + message when writing
  // fails (the object stays modified). Errors of building the document (a value or variable
  // name that is not a valid element name) pass through before anything is written.
  void Save();
  // Reads the side file when it exists; otherwise, with AttemptToUpgrade, imports the older
  // ".zbv" and ".zbd" files next to the project. A side file that does not parse raises
  // Exception "Error loading project information file (" + path + "): " + reason.
  void Load(bool AttemptToUpgrade);

 private:
  using TValueList = std::shared_ptr<TStringList>;
  struct TLoadedData;

  static void PersistValue(TStringList& keys, const String& key, const String& name, const String& value);
  static String RetrieveValue(const TStringList& keys, const String& key, const String& name);
  static void ClearKey(TStringList& keys, const String& key);
  void SetVariableLocked(const String& name, const String& value, const std::optional<String>& cipherForm = {});
  void StorePersistentVariables(TCryptoAlgorithm cryptoAlgorithm, const std::shared_ptr<IVariableNameSpace>& ns,
                                bool clearFirst);
  std::shared_ptr<TXMLDocument> BuildDocument() const;
  void ImportZBV(const String& fileName);
  void ImportZBD(const String& fileName);
  void Touch();

  // Guards every field below.
  mutable std::recursive_mutex FMutex;
  String FProjectInfoFilename;
  TStringList FWatches;
  String FCollapsedNodes;
  TStringList FActionPersist;  // key: action ID; object: TStringList of name=value lines
  TStringList FPropertySets;   // key: property-set name; object: TStringList of name=value lines
  // Insertion order is the dictionary's order (the order variables are written).
  std::vector<std::pair<String, String>> FPersistentVariables;
  std::unordered_map<String, std::size_t, TextHash, TextEqual> FPersistentVariableIndex;
  // The form of each value kept as cipher text, as its enciphered="..." attribute says:
  // "checked" (written now: the cipher text carries a check), "true" (written by earlier
  // versions: no check), or whatever a damaged file held (read as no value, written back as
  // read). A name without an entry is a plain value, or, for a password variable, cipher text of
  // an earlier version.
  std::unordered_map<String, String, TextHash, TextEqual> FCipherForms;
  bool FModified = false;
  // Counts changes, so a save only clears FModified when nothing changed while it wrote.
  std::uint64_t FChangeCount = 0;
  TDateTime FLastBuildRun = 0;
  TDateTime FLastBuildStart = 0;
  bool FLastBuildState = false;
  String FProjectAuthor;
  String FProjectNotes;
};

}  // namespace taskelo
