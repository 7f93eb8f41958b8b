// Held prompts: their details, answers, ends and the output an answer becomes.
#include "core/prompts/held_prompt.h"

#include <algorithm>

#include "core/agent/hook_slimming.h"
#include "core/agent/tool_subject.h"
#include "core/secrets/secret_text.h"
#include "core/text/iso_time.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// Enough for any dialog a person reads on a phone.
constexpr std::size_t kMostSuggestions = 8;
constexpr std::size_t kMostQuestions = 8;
constexpr std::size_t kMostOptions = 12;
constexpr std::size_t kOptionLimit = 200;

std::string textOf(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    return readLenientMember(object, key, readText).value_or("");
}

std::string shown(std::string_view text, std::size_t limit = kKeptTextLimit) { return redactedPrefix(text, limit); }

// The whole of the call's first subject: what the person allows.
std::string fullSubject(const Json& body) {
    const std::string tool = textOf(body, "tool_name");
    auto input = body.find("tool_input");
    if (input == body.end() || !input->is_object()) return "";
    for (const std::string& key : toolSubjectKeys(tool, *input)) {
        std::string text = textOf(*input, key.c_str());
        if (!text.empty()) return shown(text, kPromptSubjectLimit);
    }
    return "";
}

// "Bash(npm test:*)", "mode acceptEdits", "folder /srv/data": what a suggestion allows.
std::string suggestionText(const Json& suggestion) {
    if (!suggestion.is_object()) return "";
    const std::string type = textOf(suggestion, "type");
    if (type == "setMode") return "mode " + textOf(suggestion, "mode");
    std::string text;
    auto add = [&text](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += ", ";
        text += part;
    };
    if (auto rules = suggestion.find("rules"); rules != suggestion.end() && rules->is_array()) {
        for (const Json& rule : *rules) {
            std::string content = textOf(rule, "ruleContent");
            add(textOf(rule, "toolName") + (content.empty() ? "" : "(" + content + ")"));
        }
    }
    if (auto folders = suggestion.find("directories"); folders != suggestion.end() && folders->is_array()) {
        for (const Json& folder : *folders) {
            if (folder.is_string()) add("folder " + folder.get<std::string>());
        }
    }
    return text.empty() ? type : text;
}

Json questionsOf(const Json& input) {
    Json questions = Json::array();
    auto list = input.is_object() ? input.find("questions") : input.end();
    if (!input.is_object() || list == input.end() || !list->is_array()) return questions;
    for (const Json& item : *list) {
        if (questions.size() == kMostQuestions) break;
        std::string question = textOf(item, "question");
        if (question.empty()) continue;
        Json options = Json::array();
        if (auto found = item.find("options"); found != item.end() && found->is_array()) {
            for (const Json& option : *found) {
                std::string label = textOf(option, "label");
                if (!label.empty() && options.size() < kMostOptions) options.push_back(shown(label, kOptionLimit));
            }
        }
        bool multi = item.is_object() && readLenientMember(item, "multiSelect", readBool).value_or(false);
        // The question text stays whole: the answer is keyed by it.
        questions.push_back({{"question", question},
                             {"header", shown(textOf(item, "header"), kOptionLimit)},
                             {"options", std::move(options)},
                             {"multiSelect", multi}});
    }
    return questions;
}

std::vector<std::string> textsOf(const Json& details, const char* key) {
    std::vector<std::string> texts;
    auto list = details.is_object() ? details.find(key) : details.end();
    if (!details.is_object() || list == details.end() || !list->is_array()) return texts;
    for (const Json& item : *list) {
        if (item.is_string() && texts.size() < kMostSuggestions) texts.push_back(shown(item.get<std::string>()));
    }
    return texts;
}

std::vector<PromptQuestion> promptQuestionsOf(const Json& details) {
    std::vector<PromptQuestion> questions;
    auto list = details.is_object() ? details.find("questions") : details.end();
    if (!details.is_object() || list == details.end() || !list->is_array()) return questions;
    for (const Json& item : *list) {
        if (questions.size() == kMostQuestions || !item.is_object()) break;
        PromptQuestion question{.question = firstBytesOfCharacters(textOf(item, "question"), kPromptSubjectLimit),
                                .header = shown(textOf(item, "header"), kOptionLimit),
                                .multiSelect = readLenientMember(item, "multiSelect", readBool).value_or(false)};
        for (const std::string& option : textsOf(item, "options")) question.options.push_back(option);
        if (!question.question.empty()) questions.push_back(std::move(question));
    }
    return questions;
}

bool sameCall(const HeldPrompt& prompt, const HookEvent& event) {
    if (event.toolName != prompt.toolName || event.agentID != prompt.agentID) return false;
    Json input = event.toolInput.value_or(Json::object());
    return input == prompt.input;
}

// Each label chosen is an option (one, unless the question takes several).
bool offered(const PromptQuestion& question, std::string_view chosen) {
    auto isOption = [&](std::string_view label) {
        return std::find(question.options.begin(), question.options.end(), label) != question.options.end();
    };
    if (isOption(chosen)) return true;
    if (!question.multiSelect || chosen.empty()) return false;
    for (std::size_t start = 0;;) {
        std::size_t comma = chosen.find(", ", start);
        if (!isOption(chosen.substr(start, comma - start))) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 2;
    }
}

std::string_view choiceText(PromptChoice choice) {
    switch (choice) {
        case PromptChoice::allow: return "allow";
        case PromptChoice::allowForSession: return "allowForSession";
        case PromptChoice::deny: return "deny";
        case PromptChoice::answer: return "answer";
    }
    return "deny";
}

}  // namespace

Json promptDetailsOf(const Json& fullBody) {
    Json details = Json::object();
    if (!fullBody.is_object()) return details;
    details["subject"] = fullSubject(fullBody);
    Json suggestions = Json::array();
    if (auto found = fullBody.find("permission_suggestions"); found != fullBody.end() && found->is_array()) {
        for (const Json& suggestion : *found) {
            std::string text = suggestionText(suggestion);
            if (!text.empty() && suggestions.size() < kMostSuggestions) suggestions.push_back(shown(text));
        }
    }
    details["suggestions"] = std::move(suggestions);
    if (textOf(fullBody, "tool_name") == "AskUserQuestion") {
        auto input = fullBody.find("tool_input");
        details["questions"] = questionsOf(input == fullBody.end() ? Json() : *input);
    }
    return details;
}

std::optional<HeldPrompt> heldPromptOf(const HookEvent& event, const Json& details) {
    if (event.hookEventName != "PermissionRequest" || !event.sessionID || event.sessionID->empty() ||
        !event.toolName || event.toolName->empty()) {
        return std::nullopt;
    }
    HeldPrompt prompt{.sessionID = *event.sessionID,
                      .agentID = event.agentID,
                      .toolName = *event.toolName,
                      .subject = shown(textOf(details, "subject"), kPromptSubjectLimit),
                      .cwd = event.cwd.value_or(""),
                      .input = event.toolInput.value_or(Json::object()),
                      .suggestions = textsOf(details, "suggestions"),
                      .questions = promptQuestionsOf(details)};
    if (prompt.subject.empty()) prompt.subject = event.activity.value_or(prompt.toolName);
    return prompt;
}

std::optional<PromptAnswer> promptAnswerFromJson(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    const std::string choice = textOf(body, "choice");
    PromptAnswer answer;
    if (choice == "allow") {
        answer.choice = PromptChoice::allow;
    } else if (choice == "allowForSession") {
        answer.choice = PromptChoice::allowForSession;
    } else if (choice == "deny") {
        answer.choice = PromptChoice::deny;
        answer.reason = firstBytesOfCharacters(textOf(body, "reason"), kPromptReasonLimit);
    } else if (choice == "answer") {
        answer.choice = PromptChoice::answer;
        auto answers = body.find("answers");
        if (answers == body.end() || !answers->is_object()) return std::nullopt;
        for (const auto& [question, label] : answers->items()) {
            if (!label.is_string()) return std::nullopt;
            answer.answers[question] = label.get<std::string>();
        }
    } else {
        return std::nullopt;
    }
    return answer;
}

std::optional<std::string> answerMisfit(const HeldPrompt& prompt, const PromptAnswer& answer) {
    if (answer.choice == PromptChoice::allowForSession && prompt.suggestions.empty()) {
        return "the agent offered nothing to allow for the session";
    }
    if (answer.choice != PromptChoice::answer) return std::nullopt;
    if (prompt.questions.empty()) return "this prompt asks no question";
    if (answer.answers.empty()) return "no answer given";
    for (const auto& [question, label] : answer.answers) {
        auto asked = std::find_if(prompt.questions.begin(), prompt.questions.end(),
                                  // named again: clang 14 cannot capture a structured binding
                                  [&wanted = question](const PromptQuestion& q) { return q.question == wanted; });
        if (asked == prompt.questions.end()) return "not one of the questions asked";
        if (!offered(*asked, label)) return "not one of the options offered";
    }
    return std::nullopt;
}

std::optional<PromptEndKind> endTold(const HeldPrompt& prompt, const HookEvent& event) {
    if (event.sessionID != prompt.sessionID || !event.hookEventName) return std::nullopt;
    const std::string& name = *event.hookEventName;
    if (name == "SessionEnd") return PromptEndKind::sessionEnded;
    if ((name == "PostToolUse" || name == "PostToolUseFailure") && sameCall(prompt, event)) {
        return PromptEndKind::answeredLocally;
    }
    // A main-session prompt ends with its turn; a subagent's turn is its own.
    if (!prompt.agentID && !event.agentID &&
        (name == "Stop" || name == "StopFailure" || name == "UserPromptSubmit")) {
        return PromptEndKind::answeredLocally;
    }
    return std::nullopt;
}

bool decisionTold(const HeldPrompt& prompt, const AgentEvent& event) {
    return event.kind == AgentEventKind::toolDecision && event.sessionID == prompt.sessionID &&
           event.toolName == prompt.toolName && !event.decisionSource.value_or("").starts_with("hub:");
}

Json promptReplyJson(const PromptEnd& end) {
    if (end.kind != PromptEndKind::answered || !end.answer) return Json{{"decision", "none"}};
    const PromptAnswer& answer = *end.answer;
    if (answer.choice == PromptChoice::deny) {
        Json reply{{"decision", "deny"}};
        if (!answer.reason.empty()) reply["reason"] = answer.reason;
        return reply;
    }
    Json reply{{"decision", "allow"}};
    if (answer.choice == PromptChoice::allowForSession) reply["forSession"] = true;
    if (answer.choice == PromptChoice::answer) reply["answers"] = answer.answers;
    return reply;
}

std::optional<std::string> permissionHookOutput(const Json& fullBody, const Json& reply) {
    if (!fullBody.is_object() || !reply.is_object()) return std::nullopt;
    const std::string decision = textOf(reply, "decision");
    Json verdict;
    if (decision == "deny") {
        std::string reason = textOf(reply, "reason");
        verdict = {{"behavior", "deny"},
                   {"message", reason.empty() ? "Denied from the hub" : "Denied from the hub: " + reason},
                   {"interrupt", false}};
    } else if (decision == "allow") {
        verdict = {{"behavior", "allow"}};
        if (auto answers = reply.find("answers"); answers != reply.end() && answers->is_object()) {
            auto input = fullBody.find("tool_input");
            if (input == fullBody.end() || !input->is_object()) return std::nullopt;
            Json updated = *input;
            updated["answers"] = *answers;
            verdict["updatedInput"] = std::move(updated);
        }
        if (reply.is_object() && readLenientMember(reply, "forSession", readBool).value_or(false)) {
            auto suggestions = fullBody.find("permission_suggestions");
            if (suggestions == fullBody.end() || !suggestions->is_array() || suggestions->empty() ||
                !suggestions->front().is_object()) {
                return std::nullopt;  // nothing to echo: no allow the person did not see
            }
            Json permission = suggestions->front();
            permission["destination"] = "session";
            verdict["updatedPermissions"] = Json::array({std::move(permission)});
        }
    } else {
        return std::nullopt;
    }
    Json output{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", std::move(verdict)}}}};
    return compactJson(output);
}

std::string promptEndText(const PromptEnd& end) {
    switch (end.kind) {
        case PromptEndKind::answered: {
            if (!end.answer) return "answered";
            const std::string from = " from '" + end.answer->device + "'";
            switch (end.answer->choice) {
                case PromptChoice::allow: return "allowed" + from;
                case PromptChoice::allowForSession: return "allowed for the session" + from;
                case PromptChoice::deny: return "denied" + from;
                case PromptChoice::answer: return "answered" + from;
            }
            return "answered" + from;
        }
        case PromptEndKind::answeredLocally: return "answered at the terminal";
        case PromptEndKind::expired: return "no answer in time";
        case PromptEndKind::sessionEnded: return "the session ended";
        case PromptEndKind::released: return "the hub stopped";
    }
    return "";
}

Json toJson(const HeldPrompt& prompt) {
    Json json{{"id", prompt.id},
              {"session", prompt.sessionID},
              {"tool", prompt.toolName},
              {"subject", prompt.subject},
              {"cwd", prompt.cwd},
              {"suggestions", prompt.suggestions},
              {"held", isoTimeText(prompt.heldAt)},
              {"expires", isoTimeText(prompt.expiresAt)}};
    if (prompt.agentID) json["agent"] = *prompt.agentID;
    if (!prompt.questions.empty()) {
        Json questions = Json::array();
        for (const PromptQuestion& q : prompt.questions) {
            questions.push_back(
                {{"question", q.question}, {"header", q.header}, {"options", q.options}, {"multiSelect", q.multiSelect}});
        }
        json["questions"] = std::move(questions);
    }
    return json;
}

std::string_view toText(PromptChoice choice) { return choiceText(choice); }

}  // namespace corvane
