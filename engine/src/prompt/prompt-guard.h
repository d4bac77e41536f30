// The prompt guard: a turn whose user message holds a guard phrase is refused.
#pragma once

// 17 when text holds a guard phrase (ASCII case ignored), else 0; null gives 0.
int safety_phrase_filter(const char * text);
