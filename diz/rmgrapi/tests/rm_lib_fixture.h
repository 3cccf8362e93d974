// The library as rm_init leaves it, without its threads: the RMCP and the RCCPs of the
// test database (written by dizcdb), the state active, and the session slot connected
// with no socket, so that whatever the library sends stays in its transmit queue, where
// the tests read each packet's bytes.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cu_locale.h>
#include <rm_api.h>

#include "rm_test_util.h"
#include "rmi_cdb.h"
#include "rmi_objects.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"

namespace rmtest {

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        rmi_init_once();
        image_ = test_cdb_image();
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        ASSERT_EQ(rmi_load_cdb_image(&cdb_, reinterpret_cast<const uint8_t *>(image_.data()), image_.size(), "TestRM", 1,
                                     &ctx),
                  0);
        ASSERT_EQ(rm_get_default_RMCP_methods(&methods_), 0);
        ASSERT_EQ(rmi_create_rmcp(&rmcp_, &token_, &methods_, cdb_, 1, &ctx), 0);
        ASSERT_EQ(rmi_create_rccp(&rccp_, rmcp_, cdb_, 1, &ctx), 0);
        rmcp_->n_rccps = 1;
        rmi_API.rmcp = rmcp_;
        rmi_API.cdb = cdb_;
        rmi_API.state = RMI_STATE_ACTIVE;
        rmi_prepare_sessions();
        session_ = &rmi_session_table[0];
        session_->state = RMI_SESS_CONNECTED;
        session_->client_id = 1;
    }
    void TearDown() override
    {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_session_xmit_queue(0, session_, &session_->xmit, &none);
        rmi_prepare_sessions();
        rmi_API.state = RMI_STATE_NONE;
        rmi_API.rmcp = nullptr;
        rmi_API.cdb = nullptr;
        if (rmcp_ != nullptr)
            rmi_destroy_rmcp(rmcp_);
        rmi_free_cdb(&cdb_);
    }
    // The class bound to the session, with the manager's token for it.
    void bind_class()
    {
        rccp_->bound |= session_->mask;
        rccp_->session = session_;
        rccp_->token = &class_token_;
    }
    // The packets queued so far, oldest first, each as its bytes; the queue emptied.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        pthread_mutex_lock(&session_->mutex);
        for (rmi_xmit_elem *e = session_->xmit.tail; e != nullptr; e = e->prev) {
            std::string b(static_cast<const char *>(e->hdr), e->hdr_len);
            if (e->data_len)
                b.append(static_cast<const char *>(e->data), e->data_len);
            if (e->extra_len)
                b.append(static_cast<const char *>(e->extra), e->extra_len);
            out.push_back(b);
        }
        pthread_mutex_unlock(&session_->mutex);
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_session_xmit_queue(0, session_, &session_->xmit, &none);
        return out;
    }

    std::string image_;
    rmi_cdb *cdb_ = nullptr;
    rm_RMCP_methods_t methods_;
    int token_ = 0, class_token_ = 0;
    rmi_rmcp *rmcp_ = nullptr;
    rmi_rccp *rccp_ = nullptr;
    rmi_session *session_ = nullptr;
};

inline std::string hex(const std::string &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : b) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace rmtest
