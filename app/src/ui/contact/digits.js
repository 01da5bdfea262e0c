// A safety number's 60 digits as 12 groups of 5; none for anything else.
export const digitGroups = (digits) => (typeof digits === 'string' && /^\d{60}$/.test(digits) ? digits.match(/\d{5}/g) : []);
