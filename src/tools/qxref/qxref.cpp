// qxref: writes the project authors' reference (docs/reference/) from what the library registers:
// every action type and project object with its block name and properties, the If action's
// operators, and the members an expression can reach. The pages are generated, never edited by
// hand, so they cannot drift from the code: CI regenerates them and fails when they differ.
//
//   qxref <output folder>
//
// Each example block is loaded back through the project reader before anything is written, so a
// page never shows a block that a project file could not hold.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "core/actions/action.h"
#include "core/actions/action_script.h"
#include "core/actions/action_service.h"
#include "core/builtin/if_then_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/rtti.h"
#include "core/variables/descriptors/descriptor_boolean.h"
#include "core/variables/descriptors/descriptor_date_time.h"
#include "core/variables/descriptors/descriptor_integer.h"
#include "core/variables/descriptors/descriptor_numeric.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "taskelo/host.h"

namespace fs = std::filesystem;
using namespace taskelo;

namespace {

std::string U8(const String& s) { return ToUTF8(s); }

// Markdown table cells hold no line breaks or bars.
std::string Cell(const String& s) {
  std::string out;
  for (char c : U8(s)) {
    if (c == '|') out += "\\|";
    else if (c == '\r') continue;
    else if (c == '\n') out += "<br>";
    else out += c;
  }
  return out;
}

std::string Code(const String& s) { return s.empty() ? std::string() : "`" + U8(s) + "`"; }

bool IsListedKind(const TMetaProperty& p) {
  const TTypeKind k = p.Kind();
  if (k == TTypeKind::tkClass) return p.TypeName() == u"TStrings";
  return k != TTypeKind::tkVariant && k != TTypeKind::tkInterface && k != TTypeKind::tkUnknown;
}

// The properties a project file can set: those the writers write.
std::vector<const TMetaProperty*> FileProperties(const IMetaObject& obj) {
  std::vector<const TMetaProperty*> out;
  for (const TMetaProperty* p : GetObjectTypeInfo(obj).props)
    if (p->IsPublished() && p->IsReadable() && p->IsWritable() && !p->IsNeverStored() && IsListedKind(*p)) out.push_back(p);
  return out;
}

String Values(const TTypeInfo& t) {
  const TTypeInfo* e = t.Kind == TTypeKind::tkSet ? t.ElementType : &t;
  if (!e || e->Kind != TTypeKind::tkEnumeration || TValueUtils::IsBoolType(t)) return {};
  String out;
  for (const String& n : e->EnumNames) out += (out.empty() ? u"" : u", ") + n;
  return out;
}

String Default(const IInterface& obj, const TMetaProperty& p) {
  try {
    String v = TValueUtils::GetPropAsString(obj, &p);
    if (TValueUtils::IsBoolType(p.PropType())) v = LowerCase(v);
    // A one-item list ("=" and its line break) reads as its item.
    while (!v.empty() && (v.back() == u'\n' || v.back() == u'\r')) v.pop_back();
    return v;
  } catch (const Exception&) {
    return {};
  }
}

// A value as the text form writes it: words as they are, anything else quoted.
String Quoted(const String& v) {
  bool plain = !v.empty();
  for (char16_t c : v)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
          c == u'-'))
      plain = false;
  if (plain && !SameText(v, u"begin") && !SameText(v, u"end")) return v;
  String out = u"\"";
  for (char16_t c : v) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

struct Prop {
  String name;     // as a project file writes it
  String type;
  String value;    // a new object's value, the default
  String values;   // enumeration values
  bool text = false;
  bool lines = false;  // a list: one item per line
  bool note = false;   // value is words about the default, not the default itself
};

struct Entry {
  String title;      // display name or block name
  String block;      // serialize name
  String category;
  String description;
  std::vector<Prop> props;
  bool isAction = false;
  bool canIgnoreFailure = true;
  bool canHaveScripts = true;
  std::vector<String> events;                              // its event scripts' names
  std::vector<std::pair<String, String>> childBlocks;      // its own child blocks: name, what
};

// The events every action has (the rest are an action's own).
bool IsCommonEvent(const String& name) {
  for (const String& e : TZBAction::StandardEventNames())
    if (SameText(e, name)) return true;
  return false;
}

// Texts that a new object makes up afresh each time (its ID) have no default to show.
bool IsFresh(const String& v) { return v.size() == 38 && v.front() == u'{' && v.back() == u'}'; }

Entry Describe(const TMetaClass& cls, const String& title, const String& category) {
  Entry e;
  e.title = title;
  e.category = category;
  IInterfacePtr obj = cls.CreateInstance();
  auto* meta = obj ? dynamic_cast<IMetaObject*>(obj.get()) : nullptr;
  e.block = meta ? GetSerializeName(*meta) : TSerializationRegistry::FindSerializeName(cls);
  if (auto action = std::dynamic_pointer_cast<IZBAction>(obj)) {
    e.isAction = true;
    try {
      e.description = action->GetDescription();
    } catch (const Exception&) {
    }
    e.canIgnoreFailure = action->GetCanIgnoreFailure();
    e.canHaveScripts = action->GetCanHaveScripts();
    if (e.canHaveScripts)
      for (int i = 0; i < action->GetScriptCount(); ++i) e.events.push_back(action->GetScript(i)->GetName());
    // Declared on the class or a base it derives from, nearest first.
    for (const TMetaClass* c = &cls; c; c = c->Parent())
      for (const auto* child : c->GetAttributes<ChildBlockAttribute>()) {
        // A page never names a block that a project file could not hold ("<type>": any of a kind).
        const String block = child->Block();
        const std::size_t open = block.find(u'<');
        const String known = open == String::npos ? block : block.substr(0, open) + u"x";
        if (!TSerializationRegistry::FindClass(known))
          throw Exception(u"The child block " + block + u" of " + e.block + u" is not registered");
        e.childBlocks.emplace_back(block, child->What());
      }
  }
  if (!meta) return e;
  for (const TMetaProperty* p : FileProperties(*meta)) {
    Prop prop;
    prop.name = LowerCase(p->Name());
    prop.type = p->TypeName();
    prop.value = Default(*obj, *p);
    if (IsFresh(prop.value)) prop.value.clear();
    prop.values = Values(p->PropType());
    prop.text = p->PropType().IsStringKind() && !p->GetAttribute<SerializeEncrypted>() && p->TypeName() != u"TScriptProperty";
    prop.lines = p->Kind() == TTypeKind::tkClass && p->TypeName() == u"TStrings";
    if (prop.lines) prop.type = u"list, one item per line";
    if (const auto* lines = p->GetAttribute<ItemsPerLineAttribute>()) {
      prop.lines = true;
      prop.type += u"; one item per line" + (lines->When().empty() ? String() : u" when " + lines->When());
    }
    e.props.push_back(std::move(prop));
  }
  return e;
}

void WriteTable(std::ostream& out, const std::vector<const Prop*>& props) {
  if (props.empty()) return;
  out << "| property | type | default | values |\n|---|---|---|---|\n";
  for (const Prop* p : props)
    out << "| " << Code(p->name) << " | " << Cell(p->type) << " | "
        << (p->value.empty() ? std::string() : p->note ? Cell(p->value) : "`" + Cell(p->value) + "`")
        << " | " << Cell(p->values) << " |\n";
  out << "\n";
}

// The example sets what a user usually sets: the action's own texts, shown with their defaults.
std::vector<String> Example(const Entry& e, const std::set<String>& common) {
  std::vector<String> lines{e.block, u"begin"};
  if (common.count(u"description")) lines.push_back(u"  description = " + Quoted(u"What this step does"));
  for (const Prop& p : e.props)
    if (p.text && !common.count(p.name)) {
      const bool shown = !p.value.empty() && p.value.find_first_of(u"\r\n") == String::npos;
      lines.push_back(u"  " + p.name + u" = " + Quoted(shown ? p.value : String(u"...")));
    }
  lines.push_back(u"end");
  return lines;
}

// The common properties whose default this action does not share with the table of every action
// (shared: the defaults that table shows, empty where it shows none).
std::vector<const Prop*> OwnDefaults(const Entry& e, const std::map<String, String>& shared) {
  std::vector<const Prop*> out;
  for (const Prop& p : e.props) {
    const auto it = shared.find(p.name);
    // A new action's description, and its log title, are its own name, which the entry says.
    if (it == shared.end() || p.name == u"description" || (p.name == u"actionlogtitle" && p.value == e.description))
      continue;
    if (p.value != it->second) out.push_back(&p);
  }
  return out;
}

// Where the docs say what an action's settings do beyond their names and values.
const char* MoreAbout(const String& block) {
  static const std::map<String, const char*> more = {
      {u"action.variable.set",
       "What each `modifier` and `forcetype` does: [../builtin-actions.md](../builtin-actions.md#set-variable)."},
  };
  const auto it = more.find(block);
  return it == more.end() ? nullptr : it->second;
}

void WriteEntry(std::ostream& out, const Entry& e, const std::set<String>& common,
                const std::map<String, String>& shared) {
  out << "### " << Cell(e.title) << "\n\n";
  out << "Block `" << U8(e.block) << "`";
  if (!e.description.empty()) out << "; a new one reads \"" << Cell(e.description) << "\"";
  out << ".\n\n";
  if (const char* more = MoreAbout(e.block)) out << more << "\n\n";
  if (!e.canIgnoreFailure)
    out << "Its failure cannot be ignored: `ignorefailure` has no effect on it.\n\n";
  std::vector<String> own;
  for (const String& ev : e.events)
    if (!IsCommonEvent(ev)) own.push_back(ev);
  if (!e.canHaveScripts) {
    out << "It runs no event scripts.\n\n";
  } else if (!own.empty()) {
    out << "Events of its own (`tbuildscript` blocks by `name`): ";
    for (std::size_t i = 0; i < own.size(); ++i) out << (i ? ", " : "") << "`" << U8(own[i]) << "`";
    out << ".\n\n";
  }
  if (!e.childBlocks.empty()) {
    out << "Blocks it holds besides those of every action:\n\n";
    for (const auto& [block, what] : e.childBlocks) out << "- `" << U8(block) << "`: " << Cell(what) << "\n";
    out << "\n";
  }
  const std::vector<const Prop*> defaults = OwnDefaults(e, shared);
  if (!defaults.empty()) {
    out << "Its own defaults of properties every action has: ";
    for (std::size_t i = 0; i < defaults.size(); ++i)
      out << (i ? ", " : "") << "`" << U8(defaults[i]->name) << "` "
          << (defaults[i]->value.empty() ? std::string("empty") : "`" + Cell(defaults[i]->value) + "`");
    out << ".\n\n";
  }
  std::vector<const Prop*> mine;
  for (const Prop& p : e.props)
    if (!common.count(p.name)) mine.push_back(&p);
  WriteTable(out, mine);
  out << "```\n";
  for (const String& l : Example(e, common)) out << U8(l) << "\n";
  out << "```\n\n";
}

// Loads every example inside one project; a block the reader refuses stops the generation.
void CheckExamples(const std::vector<Entry>& actions, const std::set<String>& common, const fs::path& dir) {
  String text = u"project\r\nbegin\r\n  name = Reference\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
                u"      name = Default\r\n      trootaction\r\n      begin\r\n";
  for (const Entry& e : actions) {
    for (const String& l : Example(e, common)) text += u"        " + l + u"\r\n";
  }
  text += u"      end\r\n    end\r\n  end\r\nend\r\n";
  const fs::path file = dir / ".qxref-check.qxp5";
  {
    std::ofstream f(file, std::ios::binary);
    f << U8(text);
  }
  auto app = std::make_shared<TZBApplication>(true);
  try {
    app->LoadProject(FromUTF8(file.string()), TProjectLogMode::DontLoad, nullptr, false);
  } catch (...) {
    fs::remove(file);
    throw;
  }
  fs::remove(file);
}

void WriteMembers(std::ostream& out, const String& kind, const IDescriptorPtr& d) {
  out << "| " << U8(kind) << " | ";
  std::vector<String> names = d->GetMemberNames();
  if (names.empty()) out << "(none)";
  bool first = true;
  for (const String& n : names) {
    out << (first ? "" : ", ") << "`" << U8(n) << "`";
    first = false;
  }
  out << " |\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qxref <output folder>\n";
    return 2;
  }
  const fs::path dir = argv[1];
  try {
    InitCore();
    fs::create_directories(dir);

    // Action types, by category, as the registry lists them.
    std::vector<IBuildActionCategoryPtr> categories;
    auto service = std::dynamic_pointer_cast<ICoreActionServiceEx>(ActionService());
    service->GetCategories(categories);
    std::vector<Entry> actions;
    std::set<const TMetaClass*> actionClasses;
    for (const auto& cat : categories) {
      std::vector<IBuildActionInfoPtr> list = cat->GetActions();
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->GetName() < b->GetName(); });
      for (const auto& info : list) {
        if (!info->GetActionClass() || !actionClasses.insert(info->GetActionClass()).second) continue;
        actions.push_back(Describe(*info->GetActionClass(), info->GetName(), cat->GetName()));
      }
    }
    // The properties every action has are listed once.
    std::set<String> common;
    if (!actions.empty()) {
      for (const Prop& p : actions.front().props) common.insert(p.name);
      for (const Entry& e : actions) {
        std::set<String> names;
        for (const Prop& p : e.props) names.insert(p.name);
        std::erase_if(common, [&](const String& n) { return !names.count(n); });
      }
    }
    CheckExamples(actions, common, dir);

    // The default of each property every action has, as most actions have it; an action whose
    // default differs says so in its own entry. A new action's description is its own name.
    std::map<String, String> sharedDefaults;
    for (const String& name : common) {
      std::map<String, int> counts;
      for (const Entry& e : actions)
        for (const Prop& q : e.props)
          if (q.name == name) ++counts[q.value];
      const auto most = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      sharedDefaults[name] = most == counts.end() ? String() : most->first;
    }
    {
      std::ofstream out(dir / "actions.md");
      out << "# Built-in actions\n\n"
             "Generated by `qxref` from the registered action types; do not edit. Each action is a block\n"
             "inside a list's `trootaction` (or inside a group). Property names are written in lower case;\n"
             "a property left out keeps its default. Texts may hold `%expressions%`. A property of the type\n"
             "\"list, one item per line\" is written as one text whose lines are its items (quoted pieces\n"
             "joined with `+`, see [../text-project-language.md](../text-project-language.md)).\n\n"
             "## Properties of every action\n\n";
      std::vector<Prop> shared;
      for (const Prop& p : actions.front().props) {
        if (!common.count(p.name)) continue;
        Prop s = p;
        s.value = sharedDefaults[p.name];
        if (p.name == u"description") s.value = u"the action's name (\"a new one reads\" below)";
        if (p.name == u"actionlogtitle") s.value = u"the description's default";
        s.note = p.name == u"description" || p.name == u"actionlogtitle";
        shared.push_back(s);
      }
      std::vector<const Prop*> sharedRefs;
      for (const Prop& p : shared) sharedRefs.push_back(&p);
      WriteTable(out, sharedRefs);
      out << "An action whose default of one of these differs says so in its entry.\n\n"
             "## Blocks every action may hold\n\n"
             "- Other actions: its children, run after it (a group's, a loop's, an If's steps).\n"
             "- `tbuildscript`: an event script, named by its `name` (with `scriptlanguage` and `script`). Every\n"
             "  action has the events ";
      const auto& commonEvents = TZBAction::StandardEventNames();
      for (std::size_t i = 0; i < commonEvents.size(); ++i)
        out << (i ? ", " : "") << "`" << U8(commonEvents[i]) << "`";
      out << "\n"
             "  (`Condition` decides whether it runs, see [../actions.md](../actions.md#an-actions-condition);\n"
             "  an entry lists its own events, or says it runs none).\n"
             "- `action.outputmonitor`: watches what the action logs (and a program's output) for a text.\n\n"
             "An action may hold further blocks of its own; its entry names them.\n\n";
      String current;
      for (const Entry& e : actions) {
        if (e.category != current) {
          current = e.category;
          out << "## " << Cell(current) << "\n\n";
        }
        WriteEntry(out, e, common, sharedDefaults);
      }
    }

    // Every other registered class: lists, file sets, property sets, variables and their parts.
    {
      std::map<String, const TMetaClass*> others;
      for (const TMetaClass* cls : TSerializationRegistry::RegisteredClasses()) {
        if (actionClasses.count(cls)) continue;
        const String block = TSerializationRegistry::FindSerializeName(*cls);
        if (!block.empty()) others.emplace(block, cls);
      }
      std::ofstream out(dir / "project-objects.md");
      out << "# Project objects\n\n"
             "Generated by `qxref` from the registered classes; do not edit. Every block a project file\n"
             "may hold that is not an action, by block name.\n\n";
      for (const auto& [block, cls] : others) {
        Entry e;
        try {
          e = Describe(*cls, block, {});
        } catch (const Exception&) {
        }
        out << "### " << Cell(block) << "\n\n";
        std::vector<const Prop*> props;
        for (const Prop& p : e.props)
          if (!e.isAction || !common.count(p.name)) props.push_back(&p);
        // An action's common properties (and their defaults) are those of every action.
        if (e.isAction) out << "An action: it has the properties of every action ([actions.md](actions.md)).\n\n";
        if (props.empty()) out << "No properties of its own.\n\n";
        WriteTable(out, props);
      }
    }

    {
      std::ofstream out(dir / "expressions.md");
      out << "# Conditions and expressions\n\n"
             "Generated by `qxref`; do not edit.\n\n## If operators\n\n"
             "The texts an If action's terms compare with (property `operatorsstoragestring`, one per\n"
             "term), any letter case:\n\n| operator | name |\n|---|---|\n";
      const TTypeInfo& ops = TypeInfoOf<TZBIfOperator>();
      for (int i = 0; i < ops.EnumCount(); ++i)
        out << "| `" << U8(TZBIfThenAction::GetOperatorString(static_cast<TZBIfOperator>(i))) << "` | "
            << U8(ops.EnumNames[i]) << " |\n";
      out << "\n## Members of values\n\n"
             "After a variable or a value, `%Name.Member%` or `%Name.Function(arguments)%` reaches these\n"
             "members, by the value's type:\n\n| type | members |\n|---|---|\n";
      WriteMembers(out, u"text", TTextDescriptor::Create(u"x"));
      WriteMembers(out, u"integer", TIntegerDescriptor::Create(1));
      WriteMembers(out, u"floating point", TNumericDescriptor::Create(1.5));
      WriteMembers(out, u"Boolean", TBooleanDescriptor::Create(true));
      WriteMembers(out, u"date and time", TDateTimeDescriptor::Create(45000.5));
      out << "\n";
    }

    {
      std::ofstream out(dir / "README.md");
      out << "# Reference for project authors\n\n"
             "Generated by `qxref` (`src/tools/qxref/`) from what the library registers; do not edit.\n"
             "Regenerate with `build/src/qxref docs/reference` after changing an action, a project\n"
             "object or an expression member; CI fails while these pages differ from the code.\n\n"
             "- [actions.md](actions.md): every built-in action: block name, properties with type,\n"
             "  default and values, and an example block.\n"
             "- [project-objects.md](project-objects.md): every other block a project file may hold.\n"
             "- [expressions.md](expressions.md): the If operators and the members of values.\n\n"
             "How a project file is written: [../text-project-language.md](../text-project-language.md);\n"
             "expressions: [../expressions.md](../expressions.md).\n";
    }
    ShutDownCore();
    TCoreIoC::ReleaseSingletons();
  } catch (const Exception& e) {
    std::cerr << "qxref: " << U8(e.Message()) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qxref: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
