// Export tables: every deliverable lists its routines at fixed ordinals, and
// data (library directory records, screen bindings, compiled programs) calls
// them by library and ordinal. An entry carries the routine, its signature
// and a typed invoker, so a call with arguments that do not match the
// signature is refused instead of made with garbage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#define ZAN_API __attribute__((visibility("default")))

namespace zan {

// One argument or result of a call through the table. `kind` is the type
// code of the value (see type_code below).
struct ExportValue {
  char kind = 'v';
  union {
    int64_t i;
    uint64_t u;
    double d;
    void* p;
  };
  ExportValue() : u(0) {}
};

using Invoker = bool (*)(void* function, const ExportValue* args, int count, ExportValue* result);

struct ExportEntry {
  uint16_t ordinal;
  const char* name;
  const char* signature;  // "r(a...)": result code, then the argument codes
  void* function;
  Invoker invoke;
};

struct ExportTable {
  const char* library;
  uint32_t count;
  const ExportEntry* entries;  // rising ordinals
};

// The routine type an export list names (a pair_run<F> marker names F).
template <class T>
struct fn_of {
  using type = T;
};
template <class T>
using fn_type = typename fn_of<T>::type;

// Type codes: v void, c/C 8-bit, s/S 16-bit, i/I 32-bit, q/Q 64-bit (lower
// case signed), f float, d double, t text (char pointer), p any other pointer.
template <class T>
constexpr char type_code() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<U>) return 'v';
  else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    return std::is_same_v<P, char> ? 't' : 'p';
  } else if constexpr (std::is_same_v<U, float>) return 'f';
  else if constexpr (std::is_same_v<U, double>) return 'd';
  else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    constexpr bool s = std::is_signed_v<U> && !std::is_same_v<U, bool>;
    if constexpr (sizeof(U) == 1) return s ? 'c' : 'C';
    else if constexpr (sizeof(U) == 2) return s ? 's' : 'S';
    else if constexpr (sizeof(U) == 4) return s ? 'i' : 'I';
    else return s ? 'q' : 'Q';
  } else {
    static_assert(sizeof(T) == 0, "type cannot cross an export table");
  }
}

template <class F>
struct signature;
template <class R, class... A>
struct signature<R(A...)> {
  static constexpr char text[] = {type_code<R>(), '(', type_code<A>()..., ')', '\0'};
};

// A routine that takes a run of texts ended by a null pointer after its fixed
// arguments (str_concat, use_format) shows "..." after them.
template <class R, class... A>
struct signature<R(A..., ...)> {
  static constexpr char text[] = {type_code<R>(), '(', type_code<A>()..., '.', '.', '.', ')', '\0'};
};

template <class F>
constexpr const char* signature_of() {
  return signature<F>::text;
}

namespace detail {
template <class T>
T from_value(const ExportValue& v) {
  if constexpr (std::is_pointer_v<T>) return static_cast<T>(v.p);
  else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v.d);
  else if constexpr (std::is_signed_v<T>) return static_cast<T>(v.i);
  else return static_cast<T>(v.u);
}

template <class T>
void to_value(ExportValue* out, T x) {
  out->kind = type_code<T>();
  if constexpr (std::is_pointer_v<T>) out->p = const_cast<void*>(static_cast<const void*>(x));
  else if constexpr (std::is_floating_point_v<T>) out->d = x;
  else if constexpr (std::is_signed_v<T>) out->i = static_cast<int64_t>(x);
  else out->u = static_cast<uint64_t>(x);
}

}  // namespace detail

template <class F>
struct typed_invoker;
template <class R, class... A>
struct typed_invoker<R(A...)> {
  static bool invoke(void* function, const ExportValue* args, int count, ExportValue* result) {
    if (count != static_cast<int>(sizeof...(A))) return false;
    constexpr char codes[] = {type_code<A>()..., '\0'};
    for (int k = 0; k < count; ++k)
      if (args[k].kind != codes[k]) return false;
    auto fn = reinterpret_cast<R (*)(A...)>(function);
    return call(fn, args, result, std::index_sequence_for<A...>{});
  }

 private:
  template <size_t... I>
  static bool call(R (*fn)(A...), const ExportValue* args, ExportValue* result,
                   std::index_sequence<I...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
      fn(detail::from_value<A>(args[I])...);
      if (result) *result = ExportValue{};
    } else {
      R r = fn(detail::from_value<A>(args[I])...);
      if (result) detail::to_value<R>(result, r);
    }
    return true;
  }
};

// Most texts a call through the table may hand to a routine that takes a run
// of texts; the invoker always ends the run with a null pointer.
constexpr int kMaxVariadicTexts = 16;

template <class R, class... A>
struct typed_invoker<R(A..., ...)> {
  static bool invoke(void* function, const ExportValue* args, int count, ExportValue* result) {
    constexpr int fixed = static_cast<int>(sizeof...(A));
    if (count < fixed || count > fixed + kMaxVariadicTexts) return false;
    constexpr char codes[] = {type_code<A>()..., '\0'};
    for (int k = 0; k < fixed; ++k)
      if (args[k].kind != codes[k]) return false;
    const char* texts[kMaxVariadicTexts + 1] = {};
    for (int k = fixed; k < count; ++k) {
      if (args[k].kind != 't') return false;
      texts[k - fixed] = static_cast<const char*>(args[k].p);
    }
    auto fn = reinterpret_cast<R (*)(A..., ...)>(function);
    return call(fn, args, texts, result, std::index_sequence_for<A...>{},
                std::make_index_sequence<kMaxVariadicTexts + 1>{});
  }

 private:
  template <size_t... I, size_t... V>
  static bool call(R (*fn)(A..., ...), const ExportValue* args, const char* const* texts,
                   ExportValue* result, std::index_sequence<I...>, std::index_sequence<V...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
      fn(detail::from_value<A>(args[I])..., texts[V]...);
      if (result) *result = ExportValue{};
    } else {
      R r = fn(detail::from_value<A>(args[I])..., texts[V]...);
      if (result) detail::to_value<R>(result, r);
    }
    return true;
  }
};

template <class F>
constexpr ExportEntry make_entry(uint16_t ordinal, const char* name, F* function) {
  return ExportEntry{ordinal, name, signature_of<F>(),
                     reinterpret_cast<void*>(function), &typed_invoker<F>::invoke};
}

// The pair form: a routine "R(A..., ...)" whose run after the fixed arguments
// is (pointer, 32-bit length) pairs ended by a null pointer. Listed as
// pair_run<R(A..., ...)>; its signature shows "~" after the fixed codes.
constexpr int kMaxPairs = 16;

template <class F>
struct pair_run;
template <class R, class... A>
struct pair_run<R(A..., ...)> {};
template <class F>
struct fn_of<pair_run<F>> {
  using type = F;
};
template <class R, class... A>
struct signature<pair_run<R(A..., ...)>> {
  static constexpr char text[] = {type_code<R>(), '(', type_code<A>()..., '~', ')', '\0'};
};

template <class R, class... A>
struct typed_invoker<pair_run<R(A..., ...)>> {
  static bool invoke(void* function, const ExportValue* args, int count, ExportValue* result) {
    constexpr int fixed = static_cast<int>(sizeof...(A));
    if (count < fixed || (count - fixed) % 2 != 0 || count > fixed + 2 * kMaxPairs) return false;
    constexpr char codes[] = {type_code<A>()..., '\0'};
    for (int k = 0; k < fixed; ++k)
      if (args[k].kind != codes[k]) return false;
    // Pointers and lengths in turn; the slots after the last pair stay null.
    const void* data[kMaxPairs + 1] = {};
    int32_t lengths[kMaxPairs + 1] = {};
    for (int k = fixed, i = 0; k < count; k += 2, ++i) {
      if ((args[k].kind != 'p' && args[k].kind != 't') || (args[k + 1].kind != 'i' && args[k + 1].kind != 'I'))
        return false;
      if (!args[k].p) return false;  // null ends the run: it is the invoker's to add
      data[i] = args[k].p;
      lengths[i] = static_cast<int32_t>(args[k + 1].i);
    }
    auto fn = reinterpret_cast<R (*)(A..., ...)>(function);
    return call(fn, args, data, lengths, result, std::index_sequence_for<A...>{},
                std::make_index_sequence<2 * kMaxPairs>{});
  }

 private:
  // Argument J of the run: pointer J / 2 or, for an odd J, its length.
  template <size_t J>
  static auto pick(const void* const* data, const int32_t* lengths) {
    if constexpr (J % 2 == 0) return data[J / 2];
    else return lengths[J / 2];
  }
  template <size_t... I, size_t... V>
  static bool call(R (*fn)(A..., ...), const ExportValue* args, const void* const* data,
                   const int32_t* lengths, ExportValue* result, std::index_sequence<I...>,
                   std::index_sequence<V...>) {
    (void)args;
    if constexpr (std::is_void_v<R>) {
      fn(detail::from_value<A>(args[I])..., pick<V>(data, lengths)..., static_cast<const void*>(nullptr));
      if (result) *result = ExportValue{};
    } else {
      R r = fn(detail::from_value<A>(args[I])..., pick<V>(data, lengths)..., static_cast<const void*>(nullptr));
      if (result) detail::to_value<R>(result, r);
    }
    return true;
  }
};

template <class W, class F = fn_type<W>>
  requires(!std::is_same_v<W, F>)
constexpr ExportEntry make_entry(uint16_t ordinal, const char* name, F* function) {
  return ExportEntry{ordinal, name, signature_of<W>(), reinterpret_cast<void*>(function),
                     &typed_invoker<W>::invoke};
}

// Entry of `ordinal`, or null when the table has none.
inline const ExportEntry* find_export(const ExportTable* table, uint16_t ordinal) {
  if (!table) return nullptr;
  uint32_t lo = 0, hi = table->count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    uint16_t o = table->entries[mid].ordinal;
    if (o == ordinal) return &table->entries[mid];
    if (o < ordinal) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// Argument helpers for callers that build a typed call by hand.
template <class T>
ExportValue arg(T x) {
  ExportValue v;
  detail::to_value<T>(&v, x);
  return v;
}

}  // namespace zan
