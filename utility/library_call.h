/* SPDX-License-Identifier: MIT */
#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace utility {

// A library query with N int out-parameters, called with an array of N ints.
struct Query {
    std::function<int(int* values)> call;
    int count = 0;
};

// A library setting with N int arguments, called with an array of N ints.
struct Command {
    std::function<int(const int* arguments)> call;
    int count = 0;
};

namespace detail {

template <typename... Pointers, std::size_t... I>
int callQuery(int (*fn)(Pointers...), [[maybe_unused]] int* values, std::index_sequence<I...>)
{
    return fn(&values[I]...);
}

template <typename... Ints, std::size_t... I>
int callCommand(int (*fn)(Ints...), [[maybe_unused]] const int* arguments, std::index_sequence<I...>)
{
    return fn(arguments[I]...);
}

}  // namespace detail

// query(GetDelayTimeOption) adapts any export whose parameters are all int*.
template <typename... Pointers>
Query query(int (*fn)(Pointers...))
{
    static_assert((std::is_same_v<Pointers, int*> && ...), "queries take int* only");
    return {[fn](int* values) {
                return detail::callQuery(fn, values, std::index_sequence_for<Pointers...>{});
            },
            static_cast<int>(sizeof...(Pointers))};
}

// command(SetWatchdogTimer) adapts any export whose parameters are all int.
template <typename... Ints>
Command command(int (*fn)(Ints...))
{
    static_assert((std::is_same_v<Ints, int> && ...), "commands take int only");
    return {[fn](const int* arguments) {
                return detail::callCommand(fn, arguments, std::index_sequence_for<Ints...>{});
            },
            static_cast<int>(sizeof...(Ints))};
}

}  // namespace utility
