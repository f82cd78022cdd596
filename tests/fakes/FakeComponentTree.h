// A window without widgets for the translation component: components with
// a name, kind, caption and hint, and a main menu of nested items.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lang/Language.h"

namespace mu::test {

struct FakeItem final : IMenuItem {
  std::u16string name, caption, hint;
  std::vector<FakeItem> children;

  FakeItem(std::u16string n, std::u16string c, std::vector<FakeItem> kids = {})
      : name(std::move(n)), caption(std::move(c)), children(std::move(kids)) {}
  std::u16string Name() const override { return name; }
  std::u16string Caption() const override { return caption; }
  void SetCaption(std::u16string_view c) override { caption = c; }
  std::u16string Hint() const override { return hint; }
  void SetHint(std::u16string_view h) override { hint = h; }
  void ForEachChild(const std::function<void(IMenuItem&)>& visit) override {
    for (auto& child : children) visit(child);
  }
  FakeItem& operator[](std::size_t i) { return children.at(i); }
};

struct FakeComponent final : IComponent {
  std::u16string name;
  ComponentKind kind;
  std::u16string caption, hint;
  int tag = 0;
  FakeItem menu{u"", u""};

  FakeComponent(std::u16string n, ComponentKind k, std::u16string c = {}, std::u16string h = {},
                int t = 0)
      : name(std::move(n)), kind(k), caption(std::move(c)), hint(std::move(h)), tag(t) {}
  std::u16string Name() const override { return name; }
  ComponentKind Kind() const override { return kind; }
  int Tag() const override { return tag; }
  std::u16string Caption() const override { return caption; }
  void SetCaption(std::u16string_view c) override { caption = c; }
  std::u16string Hint() const override { return hint; }
  void SetHint(std::u16string_view h) override { hint = h; }
  IMenuItem* MenuRoot() override { return kind == ComponentKind::MainMenu ? &menu : nullptr; }
};

struct FakeTree final : IComponentTree {
  FakeComponent form{u"UpdateForm", ComponentKind::Other, u"Download :"};
  std::vector<FakeComponent> components;

  IComponent& Form() override { return form; }
  void ForEachComponent(const std::function<void(IComponent&)>& visit) override {
    for (auto& c : components) visit(c);
  }
  FakeComponent& operator[](std::u16string_view name) {
    for (auto& c : components)
      if (c.name == name) return c;
    throw std::out_of_range("no such component");
  }
};

}  // namespace mu::test
