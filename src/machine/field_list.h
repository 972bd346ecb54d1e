#pragma once

namespace kestrel {

// Each component of the machine names its fields once, in a static member
//
//     template <class V, class Self> static void visitFields(V& visit, Self& self);
//
// called with Self the component or its const form. Every data member appears,
// in declaration order, as one of:
//
//     visit(key, field)               saved under the record key `key`; a member
//                                     that is itself a component is recursed into
//     visit.bits(key, f0, ..., f7)    bools saved together as one byte, bit k from fk
//     visit.writtenOnly(key, field)   saved, but a restored machine keeps its own value
//     visit.unsaved(name, field)      not in the record: settings, links to other
//                                     parts, values derived from saved ones
//     visit.part(name, member)        a component with a record of its own, visited apart
//
// and a record field with no member behind it as visit.constant(key, value).
// Capture, restore and every comparison of machines walk this list, so a field
// that is left out of it is left out everywhere; tests check that none is.
// A visitor that takes every kind of entry and does nothing. Visitors derive from
// it and name only the kinds they act on.
struct IgnoringFieldVisitor {
    template <class F>
    void operator()(const char*, F&) {}
    template <class... F>
    void bits(const char*, F&...) {}
    template <class F>
    void writtenOnly(const char*, F&) {}
    template <class F>
    void unsaved(const char*, F&) {}
    template <class F>
    void part(const char*, F&) {}
    template <class F>
    void constant(const char*, const F&) {}
};

template <class T>
concept HasFieldList = requires(IgnoringFieldVisitor& v, T& t) { T::visitFields(v, t); };

}  // namespace kestrel
