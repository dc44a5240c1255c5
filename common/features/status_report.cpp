// SPDX-License-Identifier: MIT
#include "status_report.h"

#include "render.h"

namespace krm5830ctl {

// Reads the features in table order, hands the values to a visitor, and builds the status document
// from that same loop. A Refused error gives the visitor null and records a message under the
// feature's key; other errors end the whole read.
Json readEveryFeature(const FeatureVisitor& each) {
    Json errors = Json::object();
    for (const auto& feature : features()) {
        Values values;
        try {
            values = feature.read();
        } catch (const CtlError& e) {
            if (e.status() != ExitStatus::Refused) throw;
            errors[feature.jsonKey] = e.what();
            each(feature, nullptr);
            continue;
        }
        each(feature, &values);
    }
    return errors;
}

Json statusDocument(Json& errors) {
    Json doc = jsonDocument();
    errors = readEveryFeature([&doc](const Feature& feature, const Values* values) {
        doc[feature.jsonKey] = values ? readingJson({&feature, std::nullopt}, *values) : Json(nullptr);
    });
    if (!errors.empty()) doc["errors"] = errors;
    return doc;
}

}  // namespace krm5830ctl
