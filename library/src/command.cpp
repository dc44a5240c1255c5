// SPDX-License-Identifier: MIT
#include "command.h"

#include "link.h"

namespace krm5830 {

namespace {
// Runs the table-described commands: runQuery and runSet hand the exchanger lambdas that check the
// arguments, fill the request and read the reply. Table entries are matched to outputs and
// arguments by position, so their order must follow the export's parameters.
int decodeField(const Field& f, const uint8_t* data) {
    // Low byte first: 0x7B, 0x00 with scale 100 gives 123 * 100 = 12300.
    if (f.word) return (data[f.byte] | (data[f.byte + 1] << 8)) * f.scale;
    return (data[f.byte] >> f.shift) & f.mask;
}
}  // namespace

int runQuery(const QueryCommand& query, std::initializer_list<int*> outputs) {
    return link().exchanger().run(
        query.group, kKindQuery, query.command,
        [&] {
            for (int* out : outputs)
                if (out == nullptr) return KRM5830_E_NULL;
            return KRM5830_OK;
        },
        [](RequestData&) {},
        [&](const SlotReply& reply) {
            // On another status the outputs keep their old values.
            if (reply.status != 1) return reply.status;
            size_t i = 0;
            for (int* out : outputs) *out = decodeField(query.fields[i++], reply.data);
            return reply.status;
        });
}

int runSet(const SetCommand& set, std::initializer_list<int> args) {
    return link().exchanger().run(
        0, kKindSet, set.command,
        [&] {
            size_t i = 0;
            for (int arg : args) {
                const ArgRule& rule = set.rules[i++];
                // The cast turns -1 into 4294967295, so the upper bound rejects negatives too.
                const auto value = static_cast<uint32_t>(arg);
                if (value < rule.min || value > rule.max) return KRM5830_E_RANGE;
            }
            return KRM5830_OK;
        },
        [&](RequestData& request) {
            request.len = set.dataLen;
            request.bytes[0] = set.fixed;
            size_t i = 0;
            for (int arg : args) {
                const ArgRule& rule = set.rules[i++];
                // OR-ing lets arguments share a byte, and relies on the bytes starting at zero.
                request.bytes[rule.byte] |= static_cast<uint8_t>(arg << rule.shift);
            }
        },
        acknowledgement);
}

}  // namespace krm5830
