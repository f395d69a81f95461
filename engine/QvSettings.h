#pragma once

// Placeholder until the settings record lands.
