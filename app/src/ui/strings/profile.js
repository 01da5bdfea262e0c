// Translation rows of the contact screens: profile, flags, archive, safety numbers and pictures.
// Same layout as ../strings.js.
export const PROFILE_ROWS = [];
