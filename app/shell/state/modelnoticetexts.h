#pragma once

// What the shell tells the user about models it loads, deletes or cannot use.
namespace ModelNoticeText
{
    // Added to the deletion question while the entry's file is loaded.
    inline constexpr char16_t inUseMain[] =
        u"This model is loaded now: deleting it unloads it first, and chat needs another model loaded.";
    inline constexpr char16_t inUseSecondary[] =
        u"This model is loaded now as the secondary model: deleting it unloads it first.";
    inline constexpr char16_t inUseBoth[] =
        u"This model is loaded now, as the main and the secondary model: deleting it unloads it first.";

    // After a deletion; %1 is the file name.
    inline constexpr char16_t deleted[] = u"Deleted %1.";
    inline constexpr char16_t forgotten[] = u"%1 was removed from the hub; its file stays where it is.";
    inline constexpr char16_t wasUnloaded[] = u" It was loaded and has been unloaded.";
    inline constexpr char16_t notDeleted[] = u"Could not delete %1: %2";

    // A turn that loaded a model of its own choice; %1 the model, %2 the one before.
    inline constexpr char16_t turnLoaded[] = u"Loaded %1 to answer: no model was loaded, so the question's route "
                                             u"chose the model for its kind of question from the models folder.";
    inline constexpr char16_t turnSwapped[] =
        u"Loaded %1 in place of %2: the question's route chose the model for its kind of question.";

    // A prompt the engine cut to the model's context; %1 the tokens it read.
    inline constexpr char16_t promptCut[] =
        u"Your message is longer than this model can read at once, so it was cut to fit: the model read its start "
        u"and its end (%1 tokens in all), not the middle. Send it in smaller parts, or load a model with a longer "
        u"context.";
}
