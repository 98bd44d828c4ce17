// Shared pieces of the file-set tests: a temporary folder tree and a scripted running action.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/strings.h"
#include "core/base/weak_reference.h"
#include "core/project/action_internal.h"
#include "core/project/project_object_list.h"

namespace taskelo::test {

class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("taskelo-fs-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(rd()));
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void File(const std::string& rel, const std::string& content = "x") const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void Dir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }
  std::string Path(const std::string& rel = "") const { return (root_ / rel).string(); }
  String Base() const { return FromUTF8(root_.string()); }
  // Full paths of entries relative to the root, as a file set lists them.
  String Full(const std::string& rel) const { return FromUTF8((root_ / rel).string()); }

 private:
  std::filesystem::path root_;
};

// A running action: expansion replaces %NAME% by the named variable (an unknown name is an
// error), messages are recorded, the stop signal rises after a number of checks.
class FakeAction : public TInterfacedObject, public virtual IZBActionInternal {
 public:
  std::map<String, Variant> vars;
  std::vector<std::pair<String, TStatusTag>> messages;
  long stopAfter = -1;  // -1: never
  mutable long checks = 0;

  bool TryExpandExpression(const String& name, const String& text, String& result, bool failIfEmpty) override {
    String out;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t a = text.find(u'%', i);
      if (a == String::npos) {
        out += text.substr(i);
        break;
      }
      std::size_t b = text.find(u'%', a + 1);
      if (b == String::npos) {
        out += text.substr(i);
        break;
      }
      out += text.substr(i, a - i);
      String key = text.substr(a + 1, b - a - 1);
      auto it = vars.find(key);
      if (it == vars.end()) {
        SendMessage(u"Error expanding " + name + u" : unknown variable " + key, Error);
        return false;
      }
      out += it->second.AsString();
      i = b + 1;
    }
    if (failIfEmpty && out.empty()) {
      SendMessage(name + u" is empty", Error);
      return false;
    }
    result = out;
    return true;
  }
  void SendMessage(const String& text, TStatusTag level) override { messages.emplace_back(text, level); }
  bool IsStopSignalled() const override { return stopAfter >= 0 && ++checks > stopAfter; }
  Variant GetVariableValue(const String& name) override {
    auto it = vars.find(name);
    return it == vars.end() ? Variant(String()) : it->second;
  }
};

// The design project's objects, as the designer would offer them.
class FakeDesign : public TInterfacedObject, public virtual IProjectObjectDesignService {
 public:
  std::shared_ptr<TZBProjectObjectList> objects = std::make_shared<TZBProjectObjectList>();
  IProjectObjectPtr GetRegisteredObject(const String& name, const String& category) override {
    return objects->GetObjectByName(name, category);
  }
  IProjectObjectListPtr GetObjectList(const String& category) override {
    auto out = std::make_shared<TZBProjectObjectList>();
    for (const auto& o : objects->GetObjects())
      if (SameText(o->Get_Category(), category)) out->AddObject(o);
    return out;
  }
};

}  // namespace taskelo::test
