// A fresh front and fake entry record per test.
#pragma once

#include <gtest/gtest.h>

#include "front/front.h"
#include "tests/front/fake_entry.h"

namespace krx::test {

class VstFront : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeEntry{};
        plugin_count = 1;
        fake_vst3_plugin = {"TOV Plugin", FAKE_CID, "Fx|Dynamics"};
        answer_like_a_build();
    }

    // ModuleEntry then GetPluginFactory, as a host begins.
    vst3::FUnknown *enter_and_get() {
        EXPECT_TRUE(front::front_module_entry(front, nullptr));
        return front::front_get_factory(front, &entry);
    }

    uint32_t refs(vst3::FUnknown *f) {
        f->vtbl->addRef(f);
        return f->vtbl->release(f);
    }

    front::Front front{};
    clap_plugin_entry entry = fake_entry();
};

}  // namespace krx::test
