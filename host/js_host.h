// The script host of a host application: the JavaScript of one document,
// run by Duktape. DOM objects appear to scripts as JavaScript objects whose
// property reads, writes, calls and expandos go through the binding layer's
// GetDispID and InvokeEx; script functions and objects handed to the DOM
// (listeners, expando values) appear to it as IDispatch objects. Scripts
// reach the document and nothing else: no files, no network. All of a
// document's scripts share one time limit and one heap of limited size; an
// error or a limit ends the script it happened in, never the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dom/dom_events.h"

namespace morvane::dom {
class dom_implementation;
}

namespace morvane::host {

struct script_limits {
    // Wall-clock seconds of all the document's scripts together.
    double seconds = 2.0;
    // Bytes of the script heap.
    std::size_t memory = std::size_t(256) << 20;
};

enum class script_stop : std::uint8_t { none = 0, time = 1, memory = 2 };

struct js_state;

class js_script_host final : public script_host, public script_engine {
public:
    // `report` receives one line per script error or limit (without the
    // document's name, which the caller adds).
    using report_fn = std::function<void(const std::string& line)>;

    explicit js_script_host(report_fn report = {}, const script_limits& limits = {});
    ~js_script_host() override;
    js_script_host(const js_script_host&) = delete;
    js_script_host& operator=(const js_script_host&) = delete;

    // The DOM whose current document scripts see as `document`. Must be set
    // before anything runs and outlive this host's use of it.
    void attach(dom::dom_implementation* dom) { m_dom = dom; }
    dom::dom_implementation* dom() const { return m_dom; }
    const script_limits& limits() const { return m_limits; }

    // script_host: functions are listeners of kind 0, other script objects
    // listen through their handleEvent.
    bool find_listener(IDispatch* listener, event_callable& out, int& kind) override;
    void call_listener(const event_callable& callable, int kind, IDispatch* event) override;
    // JavaScript for "*", "" and the JavaScript and ECMAScript MIME types.
    script_engine* engine_for(std::u16string_view type) override;

    // script_engine
    void run_script(const script_source& source) override;
    bool compile_handler(xml_node* element, std::u16string_view attribute, std::u16string_view code,
                         event_callable& out) override;
    void document_loaded() override;
    void schedule_script(const script_source& source) override;

    // Runs source text as a script of the document (for hosts and tests);
    // `line` is the line of its first character in `url`.
    void run(std::u16string_view text, std::u16string_view url = u"", std::int32_t line = 1);
    // Runs what waits, in order: scripts inserted by scripts and zero-delay
    // timers (and what those add), until nothing is left or a limit is hit.
    void run_tasks();

    // Why scripts were stopped, if they were: nothing runs afterwards.
    script_stop stopped() const;
    // Script errors reported so far.
    std::size_t errors() const { return m_errors; }
    // Bytes the script heap holds now.
    std::size_t heap_bytes() const;

private:
    friend struct js_state;
    bool ready();
    void report(const std::string& line);

    report_fn m_report;
    script_limits m_limits;
    dom::dom_implementation* m_dom = nullptr;
    std::unique_ptr<js_state> m_state;
    std::size_t m_errors = 0;
};

// Whether `type` names JavaScript ("", "*", text/javascript,
// application/ecmascript... with or without parameters).
bool is_javascript_type(std::u16string_view type);

} // namespace morvane::host
