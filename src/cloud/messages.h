#pragma once

// The cloud chat's texts for the page, Danish only. A text with a slot names it in braces ("{provider}"
// is always the provider's display name); fill_message puts the values in.

#include <initializer_list>
#include <string>
#include <string_view>

namespace cairn::cloud {

// ---- The exchange with a provider ----

inline constexpr std::string_view kCannotReachText = "Kunne ikke kontakte {provider}: {error}";
inline constexpr std::string_view kCannotReadReplyText = "Kunne ikke læse svaret fra {provider}: {error}";
inline constexpr std::string_view kInvalidReplyText = "Ugyldigt svar fra {provider} (status {status}).";
// Names the limit kMaxProviderReplyBytes (cloud/provider_exchange.h).
inline constexpr std::string_view kReplyTooLargeText = "Svaret fra {provider} er for stort (over 16 MiB).";
// A key with a line break or another control character would add header lines of its own.
inline constexpr std::string_view kInvalidKeyText = "Det ligner ikke en gyldig API-nøgle.";

// ---- Replies ----

inline constexpr std::string_view kRefusedWithText = "{provider} afviste at svare: {refusal}";
inline constexpr std::string_view kStoppedEarlyText =
    "{provider} stoppede, før svaret var skrevet ({reason}). Prøv igen, eller stil et kortere spørgsmål.";
inline constexpr std::string_view kUnknownReason = "ukendt årsag";
inline constexpr std::string_view kRefusedText = "{provider} afviste at svare på det.";
inline constexpr std::string_view kGeminiBlockedText = "Gemini blokerede forespørgslen ({reason}).";
inline constexpr std::string_view kEmptyReplyText = "{provider} gav et tomt svar.";
// The title of a web source that has none.
inline constexpr std::string_view kUntitledSourceTitle = "Kilde";

// ---- Provider errors: building blocks ----

inline constexpr std::string_view kSecondsText = "{n} sekunder";
inline constexpr std::string_view kOneMinute = "et minut";
inline constexpr std::string_view kOneMoment = "et øjeblik";
inline constexpr std::string_view kUnknownError = "ukendt fejl";

// ---- Provider errors: Gemini ----

inline constexpr std::string_view kGeminiInvalidKeyText =
    "API-nøglen er ikke gyldig. Gem en ny under Sky-indstillinger.";
inline constexpr std::string_view kGeminiLocationText = "Googles Gemini API kan ikke bruges fra din placering.";
inline constexpr std::string_view kGeminiNoWebSearchText =
    "«{model}» kan ikke søge på nettet. Med en ny, gratis nøgle kræver søgning på nettet, at du slår betaling til i "
    "Google AI Studio.";
inline constexpr std::string_view kGeminiModelGoneText =
    "«{model}» findes ikke længere eller er ikke tilgængelig for din nøgle. Vælg en anden model.";
inline constexpr std::string_view kGeminiNoAccessText =
    "Nøglen har ikke adgang til Gemini API'et. Tjek nøglen i Google AI Studio.";
inline constexpr std::string_view kGeminiOverloadedText =
    "Gemini er overbelastet eller utilgængelig lige nu ({status}). Prøv igen om lidt.";
inline constexpr std::string_view kGeminiRefusedText = "Gemini afviste forespørgslen ({status}): {message}";

// Quota rules.
inline constexpr std::string_view kGeminiFreeKeyWebText =
    "«{model}» kan ikke søge på nettet med en gratis nøgle. Søgning på nettet kræver, at du slår betaling til i "
    "Google AI Studio — kun nøgler, der stadig har adgang til «gemini-2.5-flash» eller «gemini-2.5-flash-lite», kan "
    "søge gratis.";
inline constexpr std::string_view kGeminiZeroQuotaText =
    "«{quotaModel}» er ikke med i din gratis kvote (grænsen er 0). Vælg en anden model, eller slå betaling til i "
    "Google AI Studio.";
inline constexpr std::string_view kGeminiDailyQuotaText =
    "Dagens gratis kvote for «{quotaModel}» er brugt op{limit}. Den nulstilles kl. 9 dansk tid. Vælg en anden model, "
    "eller vent.";
inline constexpr std::string_view kGeminiDailyLimit = " ({quotaValue} om dagen)";
inline constexpr std::string_view kGeminiTooManyText =
    "For mange forespørgsler til «{quotaModel}» lige nu. Vent {wait}, og prøv igen.";
inline constexpr std::string_view kGeminiQuotaUsedText =
    "Googles kvote for «{quotaModel}» er brugt op. Vælg en anden model, vent lidt, eller slå betaling til i Google AI "
    "Studio. (Google: {message})";

// ---- Provider errors: OpenAI, Anthropic and OpenRouter ----

inline constexpr std::string_view kKeyRefusedText =
    "{provider} afviste nøglen. Tjek, at du har kopieret hele API-nøglen, eller lav en ny. (Et abonnement som "
    "ChatGPT Plus eller Claude Pro er ikke en API-nøgle.)";
inline constexpr std::string_view kNoCreditText =
    "Der er ingen kredit tilbage på din {provider}-konto. Fyld op hos {provider}. API-forbrug betales for sig, ved "
    "siden af et eventuelt abonnement.";
inline constexpr std::string_view kOpenRouterDataPolicyText =
    "OpenRouters gratis modeller skal slås til i din konto: åbn {host}/settings/privacy, og tillad gratis modeller "
    "(deres udbydere må gemme det, du sender). Prøv så igen.";
inline constexpr std::string_view kOpenRouterDailyFreeText =
    "Du har brugt dagens gratis spørgsmål hos OpenRouter (50 om dagen på en konto uden købt kredit). Prøv igen i "
    "morgen — eller brug din egen nøgle til OpenAI, Claude eller Gemini.";
inline constexpr std::string_view kOpenRouterMinuteFreeText =
    "Det var mange spørgsmål på kort tid (OpenRouter tillader 20 gratis i minuttet). Vent et øjeblik, og prøv igen.";
inline constexpr std::string_view kOpenRouterBusyText =
    "Den gratis model er travl lige nu. Prøv igen om lidt — eller vælg «Automatisk: bedste gratis model» under "
    "AI-nøgle.";
inline constexpr std::string_view kWebSearchOffText =
    "Web-søgning er ikke slået til for din {provider}-konto. Slå den til i {provider}s konsol, eller spørg uden "
    "globus-knappen.";
inline constexpr std::string_view kModelMissingText =
    "«{model}» findes ikke, eller din nøgle har ikke adgang til den. Vælg en anden model under AI-nøgle.";
inline constexpr std::string_view kTooLargeText =
    "Spørgsmålet med det vedhæftede er for stort. Vedhæft mindre tekst, og prøv igen.";
inline constexpr std::string_view kRateLimitedText =
    "{provider} siger, at der er sendt for mange forespørgsler lige nu. Vent {wait}, og prøv igen.";
inline constexpr std::string_view kModelNoAccessText =
    "Din {provider}-nøgle har ikke adgang til «{model}». Vælg en anden model under AI-nøgle.";
inline constexpr std::string_view kOverloadedText =
    "{provider} er overbelastet eller utilgængelig lige nu ({status}). Prøv igen om lidt.";
inline constexpr std::string_view kProviderRefusedText = "{provider} afviste forespørgslen ({status}): {message}";

// ---- Filling the slots ----

struct MessageSlot {
  std::string_view name;  // without braces
  std::string_view value;
};

// Replaces each "{name}" of `text` by its slot's value in one pass, so a value that itself holds a
// slot name (a provider message quoting "{model}") is never filled again. Braces that name no slot stay.
std::string fill_message(std::string_view text, std::initializer_list<MessageSlot> slots);

}  // namespace cairn::cloud
