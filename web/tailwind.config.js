/** @type {import('tailwindcss').Config} */
// A calm dark palette for a back-office screen in a dim venue.
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        surface: '#0f1217',
        panel: '#151a21',
        raised: '#1c232c',
        line: '#2a323d',
        ink: '#e6e9ee',
        muted: '#9aa4b2',
        accent: '#6cb6a8',
        danger: '#e07a7a',
        warn: '#e2b96f',
      },
    },
  },
  plugins: [],
};
